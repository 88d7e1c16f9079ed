#include "util/smtp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "support/peer_process.h"
#include "support/smtp_peers.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr const char* kUser = "hotel@example.test";
constexpr const char* kPassword = "s3cret-Pw";

// Plain aiosmtpd servers on loopback: one that never greets, one whose replies
// to MAIL, RCPT and the final dot each come 1.5 s late, one that takes 30 s
// for each, and a prompt one (whose answer to the final dot the recipient picks).
// Sends that succeed, slow replies among them, are the mailer tests' part.
class SmtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  }

  static void SetUpTestSuite() {
    if (!test::peers_can_run()) return;  // each test skips in SetUp
    folder = std::make_unique<test::TempFolder>();
    auto peer = [](const char* name, std::vector<std::string> arguments) {
      return std::make_unique<test::SmtpPeer>(folder->path() / name, "plain", nullptr, kUser,
                                              kPassword, 220, arguments);
    };
    silent = peer("silent", {"--silent"});
    slow = peer("slow", {"--reply-delay", "1.5"});
    stalled = peer("stalled", {"--reply-delay", "30"});
    prompt = peer("prompt", {});
  }
  static void TearDownTestSuite() {
    silent.reset();
    slow.reset();
    stalled.reset();
    prompt.reset();
    folder.reset();
  }

  static smtp::Request request(const test::SmtpPeer& peer, const std::string& recipient,
                               const std::string& subject) {
    smtp::Request request;
    request.host = "127.0.0.1";
    request.port = peer.port();
    request.security = smtp::Security::plain;
    request.user = kUser;
    request.password = kPassword;
    request.sender = kUser;
    request.recipients = {recipient};
    request.message = "From: " + std::string(kUser) + "\r\nSubject: " + subject + "\r\n\r\nB\r\n";
    return request;
  }

  inline static std::unique_ptr<test::TempFolder> folder;
  inline static std::unique_ptr<test::SmtpPeer> silent, slow, stalled, prompt;
};

struct Limits {
  milliseconds connect;
  milliseconds each_wait;
  milliseconds whole;
};

// Each send ends by the limit it names, after that limit and before twice
// it (twice would mean a second wait began once the first had ended); only a
// send whose final dot went out unanswered may have been sent, and the server
// did keep each of those.
TEST_F(SmtpClientTest, EachLimitEndsTheSendWhenItSaysAndOnlyAnUnansweredDotMayHaveBeenSent) {
  struct Case {
    const char* what;
    const test::SmtpPeer& peer;
    const char* recipient;
    const char* subject;
    Limits limits;
    const char* reason;  // a regular expression for the whole reason
    FailureKind kind;
    bool may_have_been_sent;
    milliseconds stated;  // the limit that ends it; zero: none, it ends at once
  };
  const Case cases[] = {
      {"no greeting",
       *silent,
       "ops@example.test",
       "S",
       {10s, 2s, 60s},
       "no reply from the server for 2000 ms",
       FailureKind::timed_out,
       false,
       2s},
      {"no reply to MAIL FROM",
       *stalled,
       "ops@example.test",
       "S",
       {10s, 2s, 60s},
       "no reply from the server for 2000 ms",
       FailureKind::timed_out,
       false,
       2s},
      {"no reply to the final dot",
       *prompt,
       "unconfirmed@example.test",
       "S",
       {10s, 2s, 60s},
       "no reply from the server for 2000 ms after the end of the message",
       FailureKind::timed_out,
       true,
       2s},
      {"the connection closed after the final dot",
       *prompt,
       "dropped@example.test",
       "S",
       {10s, 2s, 60s},
       ".+ after the end of the message",
       FailureKind::unreachable,
       true,
       0s},
      {"replies that keep coming, too slowly for the whole",
       *slow,
       "ops@example.test",
       "S",
       {10s, 3s, 2s},
       "the whole send took longer than 2000 ms",
       FailureKind::timed_out,
       false,
       2s},
      {"the whole send's limit during the wait for the final dot",
       *prompt,
       "unconfirmed@example.test",
       "S",
       {10s, 10s, 2s},
       "the whole send took longer than 2000 ms after the end of the message",
       FailureKind::timed_out,
       true,
       2s},
      {"no greeting within the time to connect",
       *silent,
       "ops@example.test",
       "S",
       {2s, 10s, 60s},
       "not connected and logged in within 2000 ms \\(.+\\)",
       FailureKind::timed_out,
       false,
       2s},
      {"the final dot refused",
       *prompt,
       "ops@example.test",
       "REFUSE",
       {10s, 2s, 60s},
       "554 5.6.0 Message refused",
       FailureKind::refused,
       false,
       0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smtp::Request sending = request(c.peer, c.recipient, c.subject);
    sending.connect_timeout = c.limits.connect;
    sending.read_timeout = c.limits.each_wait;
    sending.send_timeout = c.limits.whole;
    std::size_t kept_before = c.peer.messages().size();
    smtp::Conversation seen;
    auto started = std::chrono::steady_clock::now();
    Result<void> sent = smtp::send(sending, seen);
    auto waited = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(sent);
    EXPECT_TRUE(std::regex_match(sent.reason(), std::regex(c.reason))) << sent.reason();
    EXPECT_EQ(sent.kind(), c.kind);
    EXPECT_EQ(seen.may_have_been_sent, c.may_have_been_sent);
    EXPECT_EQ(c.peer.messages().size(), kept_before + (c.may_have_been_sent ? 1 : 0));
    if (c.kind == FailureKind::timed_out) {
      EXPECT_EQ(seen.refusal, smtp::Refusal::none);
    }
    EXPECT_GE(waited, c.stated);
    EXPECT_LT(waited, c.stated > 0s ? 2 * c.stated : milliseconds(4s));
  }
}

}  // namespace
}  // namespace veltrin
