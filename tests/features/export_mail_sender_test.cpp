/*
 * Sends the two export mails through a local SMTP server and checks how each outcome is counted,
 * reported and logged. The server lives for the whole suite, so the tests compare its message
 * count before and after; the folder, settings and log belong to one test. A new sender is built
 * over the current settings for each call, and the hotel key, password, port or recipient a test
 * chooses decides how the exchange ends. The last test needs no mail at all and covers the choice
 * between a file and its zip.
 */
#include "features/export_mail_sender.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.h"
#include "support/smtp_peers.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using test::write_file;

constexpr const char* kUser = "hotel@example.test";
constexpr const char* kPassword = "mail-Pw-31";

// An SMTP server for the suite; each test has its own working folder with the
// two export files and settings that reach the server.
class ExportMailSenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server pointer stays null here, so SetUp has to skip before it asks for the port.
    if (!test::peers_can_run()) return;  // each test skips in SetUp
    shared = std::make_unique<test::TempFolder>();
    smtp = std::make_unique<test::SmtpPeer>(shared->path() / "mail", "plain", nullptr, kUser,
                                            kPassword);
  }
  static void TearDownTestSuite() {
    // The server's mail folder lies inside the shared folder, so the server goes first.
    smtp.reset();
    shared.reset();
  }

  // The table test calls this again for each case, which puts back the password and port that the
  // case before may have changed. The log is not renewed.
  void SetUp() override {
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    write_file("H1.csv", "main\r\n");
    write_file("BLOCKS-H1.csv", "blocks\r\n");
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"sendfrom", kUser},
                                                          {"sendto", "ops@example.test"},
                                                          {"pwd", kPassword},
                                                          {"mailserver", "127.0.0.1"},
                                                          {"port", std::to_string(smtp->port())},
                                                          {"ssl", "0"},
                                                          {"compress_attachments", "0"}}) {
      config->set(key, value);
    }
  }

  // Mailer and sender share the fixture's settings object, so a change made before the call
  // applies. A test that waits for a missing reply passes a shorter read timeout.
  ExportMailSender sender(std::chrono::milliseconds read_timeout = 5s) {
    MailEnvironment mail;
    mail.settings = config;
    mail.logger = logger;
    mail.connect_timeout = 5s;
    mail.read_timeout = read_timeout;
    return ExportMailSender(config, create_mailer(mail), logger, nullptr);
  }

  inline static std::unique_ptr<test::TempFolder> shared;
  inline static std::unique_ptr<test::SmtpPeer> smtp;

  test::TempWorkingFolder folder;
  test::LogCapture log;
  ComponentLogger logger = log.logger("EXPORT");
  std::shared_ptr<Config> config = std::make_shared<Config>("settings.ini");
};

TEST_F(ExportMailSenderTest, BothMailsAreTriedAndTheFirstRefusalIsTheFailure) {
  const int closed_port = test::unused_port();
  struct Case {
    const char* what;
    std::function<void(Config&)> arrange;
    std::string hotel_key;
    std::optional<FailureKind> kind;  // absent: both accepted
    std::string reason_start;
    int mails_sent;
  };
  // With the main mail refused, one mail still counts as sent, because the blocks mail goes out
  // after it. A refused login or a closed port stops both.
  const Case cases[] = {
      {"both accepted", [](Config&) {}, "H1", std::nullopt, "", 2},
      {"the main mail refused", [](Config&) {}, "REFUSE", FailureKind::refused,
       "SMTP error occurred: 554", 1},
      {"the login refused", [](Config& c) { c.set("pwd", "wrong-password"); }, "H1",
       FailureKind::refused, "SMTP authentication failed: 535", 0},
      {"no server", [&](Config& c) { c.set("port", std::to_string(closed_port)); }, "H1",
       FailureKind::unreachable, "", 0},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange(*config);
    write_file(c.hotel_key + ".csv", "main\r\n");
    // The server keeps the mails of earlier cases and tests, so only the difference counts.
    std::size_t before = smtp->messages().size();
    ExportFigures figures;
    Result<void> sent = sender().send(c.hotel_key + ".csv", "BLOCKS-H1.csv", c.hotel_key, figures);
    EXPECT_EQ(figures.mails_sent, c.mails_sent) << c.what;
    EXPECT_EQ(smtp->messages().size(), before + c.mails_sent) << c.what;
    if (!c.kind) {
      EXPECT_TRUE(sent) << c.what << ": " << sent.reason();
      continue;
    }
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.kind(), *c.kind) << c.what << ": " << sent.reason();
    EXPECT_TRUE(sent.reason().starts_with(c.reason_start)) << c.what << ": " << sent.reason();
    // The case without a server expects no particular words, and an empty start matches any text;
    // this line still demands a reason.
    EXPECT_FALSE(sent.reason().empty()) << c.what;
  }
  // The log covers the whole table, so these lines may come from different cases.
  EXPECT_TRUE(log.contains("ERROR", "[EXPORT] Failed to send main export email"));
  EXPECT_TRUE(log.contains("INFO", "[EXPORT] Blocks export email sent successfully"));
  EXPECT_EQ(log.count_containing(kPassword), 0);
}

// The server kept both mails but confirmed neither: they count apart from
// the mails sent, and the run's reason says they may have been sent.
TEST_F(ExportMailSenderTest, MailsTheServerNeverConfirmedCountAsMaybeSentNotAsFailed) {
  config->set("sendto", "unconfirmed@example.test");
  std::size_t before = smtp->messages().size();
  ExportFigures figures;
  // The timeout of 2 s comes back in the reason as 2000 ms.
  Result<void> sent = sender(2s).send("H1.csv", "BLOCKS-H1.csv", "H1", figures);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.kind(), FailureKind::timed_out);
  EXPECT_EQ(sent.reason(),
            "Email may have been sent, the server did not confirm it: no reply from the server for "
            "2000 ms after the end of the message");
  EXPECT_EQ(figures.mails_sent, 0);
  EXPECT_EQ(figures.mails_unconfirmed, 2);
  EXPECT_EQ(smtp->messages().size(), before + 2);
  for (const char* mail : {"Main", "Blocks"}) {
    EXPECT_TRUE(log.contains("WARNING", std::string("[EXPORT] ") + mail +
                                            " export email may have been sent: the server did "
                                            "not confirm it"))
        << mail;
  }
  // The prefix covers both mails: an unconfirmed one must not be logged as a failure as well.
  EXPECT_FALSE(log.contains_prefix("ERROR", "[EXPORT] Failed to send"));
}

TEST_F(ExportMailSenderTest, AFileThatCannotBeZippedIsMailedAsItIs) {
  config->set("compress_attachments", "1");
  // The name comes back unchanged when zipping fails, so the caller can go on with it.
  EXPECT_EQ(sender().compress_if_needed("NOT-THERE.csv"), "NOT-THERE.csv");
  EXPECT_TRUE(log.contains_prefix("ERROR", "[EXPORT] Error compressing file NOT-THERE.csv: "));
  // The file holds six bytes, which print as 0.00MB.
  EXPECT_EQ(sender().compress_if_needed("H1.csv"), "H1.csv");
  EXPECT_TRUE(
      log.contains("INFO", "[EXPORT] File size 0.00MB is within limit, no compression needed"));
  EXPECT_FALSE(std::filesystem::exists("H1.csv.zip"));
}

}  // namespace
}  // namespace veltrin
