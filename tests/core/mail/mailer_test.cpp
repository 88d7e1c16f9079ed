#include "core/mail/mailer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "core/mail/message.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/smtp_peers.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"
#include "util/base64.h"

namespace veltrin {
namespace {

// Sets the process's time zone rule (absent: none) and makes the C library read it.
void set_time_zone(const std::optional<std::string>& rule) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, so this covers the case of no rule as well.
  _putenv_s("TZ", rule ? rule->c_str() : "");
  _tzset();
#else
  if (rule) {
    setenv("TZ", rule->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

constexpr const char* kUser = "hotel@example.test";
constexpr const char* kPassword = "s3cret-Pw";

// One server of each kind for the suite; each keeps its mail in its own folder.
class MailerTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running. That matters because SetUpTestSuite has then
  // left the server pointers null, and the bodies dereference them without a check.
  void SetUp() override {
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  }

  static void SetUpTestSuite() {
    if (!test::peers_can_run()) return;  // each test skips in SetUp
    // The folder comes first, since the test CA and the peers are given paths inside it.
    folder = std::make_unique<test::TempFolder>();
    ca = std::make_unique<test::TestCa>(folder->path());
    auto loopback = ca->issue("loopback", "DNS:localhost,IP:127.0.0.1");
    auto elsewhere = ca->issue("elsewhere", "DNS:elsewhere.test");
    auto peer = [&](const char* name, const char* mode, const test::ServerCertificate* cert,
                    int greeting = 220) {
      return std::make_unique<test::SmtpPeer>(folder->path() / name, mode, cert, kUser, kPassword,
                                              greeting);
    };
    implicit = peer("implicit", "implicit", &loopback);
    starttls = peer("starttls", "starttls", &loopback);
    plain = peer("plain", "plain", nullptr);
    wrong_name = peer("wrong_name", "starttls", &elsewhere);
    // Greets with 554 instead of 220, so a send has to give up before any mail is handed over.
    unready = peer("unready", "plain", nullptr, 554);
    // Built without the helper because it takes an empty user and password; the tests expect such
    // a server to offer no authentication.
    no_login =
        std::make_unique<test::SmtpPeer>(folder->path() / "no_login", "plain", nullptr, "", "");
  }
  // Takes things down in the reverse direction: servers first, then the CA, and last the folder
  // they were built on. Resetting a null pointer does nothing, so this also works when
  // SetUpTestSuite returned early.
  static void TearDownTestSuite() {
    implicit.reset();
    starttls.reset();
    plain.reset();
    wrong_name.reset();
    unready.reset();
    no_login.reset();
    ca.reset();
    folder.reset();
  }

  // Builds a new environment at each call, so a test can shorten a timeout or swap the logger in
  // its own copy without touching other tests. The name EXPORT is what shows up as the "[EXPORT] "
  // prefix in the expected log lines.
  MailEnvironment environment() const {
    MailEnvironment environment;
    environment.logger = log.logger("EXPORT");
    environment.ca_file = ca->certificate();
    environment.connect_timeout = 5s;
    environment.read_timeout = 5s;
    return environment;
  }

  Result<void> send(const test::SmtpPeer& peer, int ssl, const std::string& subject = "HOTEL123",
                    const std::string& body = "HOTEL123", const std::string& attachment = "",
                    const std::string& password = kPassword,
                    const std::string& to = "ops@example.test") {
    return send_mail(kUser, to, subject, body, attachment, password, test::peer_host(), peer.port(),
                     ssl, environment());
  }

  // Static because GoogleTest makes a new fixture object for each test. MailerSettingsTest
  // inherits these members together with the suite set-up, so the servers are started again for
  // that suite after the other suite has reset them.
  inline static std::unique_ptr<test::TempFolder> folder;
  inline static std::unique_ptr<test::TestCa> ca;
  inline static std::unique_ptr<test::SmtpPeer> implicit, starttls, plain, wrong_name, unready,
      no_login;

  // Fresh for each test, so checks that a line is absent or counted zero times are not disturbed
  // by earlier tests.
  test::LogCapture log;
  test::TempFolder local;
};

std::string decode_base64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned group = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // The group is never cleared: bits already emitted move up and finally drop out, which is well
    // defined for an unsigned value, and the 0xFF mask below hides those still there.
    group = (group << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return bytes;
}

// Returns the text between the quotes after the first boundary=" in the message. The message must
// contain that marker, as the search result is used unchecked.
std::string boundary_of(const std::string& message) {
  std::string marker = "boundary=\"";
  std::size_t at = message.find(marker) + marker.size();
  return message.substr(at, message.find('"', at) - at);
}

TEST_F(MailerTest, TheMessageArrivesExactlyAsLaidOut) {
  const char raw[] = "PK\x03\x04\r\n.\r\n\0\xff binary";  // a NUL inside: sized by the array
  std::string bytes(raw, sizeof raw - 1);
  bytes += std::string(80, 'z');  // more than one base64 line
  std::filesystem::path attachment = local.path() / "BLOCKS-HOTEL123.csv.zip";
  write_file(attachment, bytes);
  const clock::TimePoint sent_at = test::local_time(2026, 12, 15, 18, 20, 7);
  clock::set_now_for_test(sent_at);
  ASSERT_TRUE(send(*implicit, 1, "BLOCKS-HOTEL123", "BLOCKS-HOTEL123\n.line with dot",
                   attachment.string()));
  clock::set_now_for_test(std::nullopt);

  std::string message = implicit->messages().back();
  std::string b = boundary_of(message);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(message, id,
                                std::regex("\r\nMessage-ID: (<[0-9a-f]{32}@example\\.test>)\r\n")));
  std::string encoded = base64::encode(bytes);
  std::string expected = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n" +
                         "MIME-Version: 1.0\r\n"
                         "From: hotel@example.test\r\n"
                         "To: ops@example.test\r\n"
                         "Subject: BLOCKS-HOTEL123\r\n"
                         "Date: " +
                         mail_date(sent_at) + "\r\n" + "Message-ID: " + id[1].str() + "\r\n" +
                         "\r\n"
                         "--" +
                         b + "\r\n" +
                         "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                         "Content-Transfer-Encoding: 7bit\r\n"
                         "\r\n"
                         "BLOCKS-HOTEL123\r\n"
                         ".line with dot\r\n"
                         "--" +
                         b + "\r\n" +
                         "Content-Type: application/octet-stream\r\n"
                         "Content-Transfer-Encoding: base64\r\n"
                         "Content-Disposition: attachment; filename= BLOCKS-HOTEL123.csv.zip\r\n"
                         "\r\n" +
                         encoded.substr(0, 76) + "\r\n" + encoded.substr(76) + "\r\n" + "--" + b +
                         "--\r\n";
  EXPECT_EQ(message, expected);
  EXPECT_EQ(encoded.size() > 76 && encoded.size() < 152, true);
  for (const char* line :
       {"Preparing email to ops@example.test with subject: BLOCKS-HOTEL123",
        "Attachment BLOCKS-HOTEL123.csv.zip added successfully", "Using SSL/TLS connection",
        "Logging in as: hotel@example.test", "Email sent successfully to ops@example.test"}) {
    EXPECT_TRUE(log.contains("INFO", std::string("[EXPORT] ") + line)) << line;
  }
  EXPECT_TRUE(log.contains("INFO", "[EXPORT] Attaching file: " + attachment.string()));
}

TEST(MailHeadersTest, DateIsLocalTimeWithItsOffsetAndMessageIdsDiffer) {
  using namespace std::chrono;
  struct Case {
    const char* tz;  // POSIX form: the hours to add to local time to reach UTC
    sys_seconds moment;
    const char* date;
  };
  const sys_seconds afternoon = sys_days{2026y / 12 / 15} + 15h + 20min + 7s;
  // One moment seen from several zones. MSK-3 is three hours ahead of UTC, so 15:20:07 becomes
  // 18:20:07 +0300; NST+3:30 is behind, giving 11:50:07 -0330. With LIN-14, 23:00 on 31 December
  // plus 14 hours is 13:00 on 1 January, so weekday, day, month and year must all follow local
  // time.
  const Case cases[] = {
      {"UTC0", afternoon, "Tue, 15 Dec 2026 15:20:07 +0000"},
      {"MSK-3", afternoon, "Tue, 15 Dec 2026 18:20:07 +0300"},
      {"NST+3:30", afternoon, "Tue, 15 Dec 2026 11:50:07 -0330"},
      {"LIN-14", sys_days{2026y / 12 / 31} + 23h, "Fri, 01 Jan 2027 13:00:00 +1400"},
  };
  const char* before = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may stop being valid once the variable is
  // changed below. An unset variable is kept apart from an empty one.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& c : cases) {
    // The zone is state of the whole process. The check in this loop is an EXPECT, which doesn't
    // leave the test, so the saved zone is still put back afterwards.
    set_time_zone(c.tz);
    EXPECT_EQ(mail_date(c.moment), c.date) << c.tz;
  }
  set_time_zone(saved);

  const std::string first = new_message_id("hotel@example.test");
  EXPECT_TRUE(std::regex_match(first, std::regex("<[0-9a-f]{32}@example\\.test>"))) << first;
  EXPECT_NE(new_message_id("hotel@example.test"), first);
  EXPECT_TRUE(new_message_id("no address").ends_with("@veltrin.invalid>"));
  // The header goes out as it is: only a plain, short ASCII domain is taken.
  for (const std::string& odd :
       {std::string("export@e\xff\xff\xff\x35om"), "a@" + std::string(250, 'd'),
        std::string("a@b c"), std::string("a@")}) {
    EXPECT_TRUE(new_message_id(odd).ends_with("@veltrin.invalid>")) << odd;
  }
}

// No line of a message passes 998 bytes, and its headers stay 7-bit.
TEST(MailHeadersTest, LongValuesAreFoldedOrEncodedAndLongBodyLinesGoAsBase64) {
  // Ten addresses of 20 characters, fifty of 21 and 59 separators of 2 make 1368 characters, too
  // long for one line of 998. The blanks after the commas are the places where the header can be
  // folded.
  std::string recipients;
  for (int i = 0; i < 60; ++i)
    recipients += (i ? ", reports" : "reports") + std::to_string(i) + "@example.com";
  struct Case {
    const char* what;
    MailContent content;
    std::string expected_part;
  };
  // Fills in a fixed date, a fixed id and no attachment, so that the cases differ only in the
  // fields they are about.
  auto content = [](std::string from, std::string to, std::string subject, std::string body) {
    return MailContent{
        std::move(from),   std::move(to),   std::move(subject), "Tue, 15 Dec 2026 15:20:07 +0000",
        "<1@example.com>", std::move(body), std::nullopt};
  };
  // The recipient list can be folded at its blanks and stays readable. The subject and the sender
  // have 1200 characters without a blank, so they have to become encoded words, and a body line of
  // that length forces base64. The last case shows that short values are left alone.
  const Case cases[] = {
      {"60 recipients", content("a@example.com", recipients, "S", "B"), "To: reports0@example.com"},
      {"a subject without blanks",
       content("a@example.com", "b@example.com", std::string(1200, 'S'), "B"),
       "Subject: =?utf-8?b?"},
      {"a long sender", content(std::string(1200, 'e') + "@example.com", "b@example.com", "S", "B"),
       "From: =?utf-8?b?"},
      {"a long body line", content("a@example.com", "b@example.com", "S", std::string(1200, 'x')),
       "Content-Transfer-Encoding: base64"},
      {"short values as they are",
       content("a@example.com", "b@example.com", "HOTEL123", "HOTEL123"), "Subject: HOTEL123\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message = compose_mail(c.content, "=_part_1");
    EXPECT_NE(message.find(c.expected_part), std::string::npos);
    std::size_t start = 0;
    // Walks from one CRLF to the next and measures what lies between, without the CRLF itself. For
    // "ab\r\nc\r\n" the lengths are 2 and then 1, as start moves from 0 to 4.
    for (std::size_t end = message.find("\r\n"); end != std::string::npos;
         start = end + 2, end = message.find("\r\n", start)) {
      EXPECT_LE(end - start, 998u) << message.substr(start, 40);
    }
    // The first empty line ends the headers. The cast in the check is needed where char is signed:
    // a byte such as 0xD0 would be negative there and pass as smaller than 0x80.
    std::string headers = message.substr(0, message.find("\r\n\r\n"));
    EXPECT_TRUE(std::all_of(headers.begin(), headers.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  }
  // A folded header reads back as written once unfolded.
  std::string message = compose_mail(content("a@example.com", recipients, "S", "B"), "=_part_1");
  // Relies on Subject following To directly, since that is where the value is taken to end.
  std::size_t to = message.find("To: ") + 4;
  std::string value = message.substr(to, message.find("\r\nSubject:") - to);
  EXPECT_NE(value.find("\r\n "), std::string::npos) << "folded";
  // Unfolding gives back the exact list only if each fold put a CRLF in front of a blank that was
  // already there, rather than adding a blank of its own.
  EXPECT_EQ(std::regex_replace(value, std::regex("\r\n "), " "), recipients);
}

TEST_F(MailerTest, TextOutsideAsciiGoesAsUtf8Base64AndEncodedWords) {
  std::string subject = "Отель «Волга» — экспорт цен за март, файл BLOCKS";
  std::string body = "Выгрузка готова";
  ASSERT_TRUE(send(*implicit, 1, subject, body));
  std::string message = implicit->messages().back();
  EXPECT_NE(message.find("Content-Type: text/plain; charset=\"utf-8\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n" +
                         base64::encode(body) + "\r\n"),
            std::string::npos);
  // The slice runs on to the end of the headers, past the subject. That is harmless because the
  // loop below looks only at encoded words, and the other headers hold plain values.
  std::size_t start = message.find("Subject: ") + 9;
  std::string header = message.substr(start, message.find("\r\n\r\n") - start);
  // Folded encoded words, each at most 75 characters, decoding to the subject.
  std::string decoded;
  int words = 0;
  // The opening "=?utf-8?b?" is 10 characters long and base64 has no '?', so the next "?=" closes
  // the word. Length is measured with both delimiters. The decoded bytes are joined without the
  // folding between words, as a mail reader joins neighbouring encoded words.
  for (std::size_t at = 0; (at = header.find("=?utf-8?b?", at)) != std::string::npos; ++words) {
    std::size_t end = header.find("?=", at + 10);
    EXPECT_LE(end + 2 - at, 75u);
    decoded += decode_base64(header.substr(at + 10, end - at - 10));
    at = end + 2;
  }
  // With a single word the limit of 75 and the joining would not have been put to the test.
  EXPECT_GT(words, 1);
  EXPECT_EQ(decoded, subject);
  // Ten UTF-8 bytes become 16 base64 characters, the last two of them padding.
  EXPECT_EQ(encode_header_value("Отель"), "=?utf-8?b?0J7RgtC10LvRjA==?=");
  EXPECT_EQ(encode_header_value("plain ASCII"), "plain ASCII");
  EXPECT_EQ(encode_header_value("two\r\nBcc: x@y"), "=?utf-8?b?dHdvDQpCY2M6IHhAeQ==?=")
      << "a line break cannot start a header of its own";
}

TEST_F(MailerTest, LineBreaksInAddressesAreRefusedBeforeSending) {
  std::size_t before = plain->messages().size();
  const struct {
    const char* what;
    std::function<Result<void>()> send;
    const char* reason;
  } cases[] = {
      {"recipient with commands",
       [&] {
         return send(*plain, 2, "S", "B", "", kPassword,
                     "b@example.test\r\nRSET\r\nRCPT TO:<evil@example.test>");
       },
       "Invalid email address: it holds a line break or a NUL byte"},
      {"recipient with NUL",
       [&] {
         return send(*plain, 2, "S", "B", "", kPassword, std::string("b@example.test\0x", 16));
       },
       "Invalid email address: it holds a line break or a NUL byte"},
  };
  for (const auto& c : cases) {
    Result<void> sent = c.send();
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.reason(), c.reason) << c.what;
    EXPECT_TRUE(log.contains("ERROR", std::string("[EXPORT] ") + c.reason)) << c.what;
  }
  EXPECT_EQ(plain->messages().size(), before) << "nothing reached the server";
  EXPECT_EQ(log.count_containing("RSET"), 0) << "the refused address is not logged";
  EXPECT_EQ(encode_header_value("=?utf-8?b?eA==?="), "=?utf-8?b?PT91dGYtOD9iP2VBPT0/PQ==?=")
      << "text that looks like an encoded word reads as written";
}

TEST_F(MailerTest, ALineBreakInTheAttachmentNameIsRefusedBeforeSending) {
  std::filesystem::path broken_name = local.path() / "HOTEL\r\nX-Evil: 1.csv";
  write_file(broken_name, "data");
  std::error_code refused;
  if (!std::filesystem::is_regular_file(broken_name, refused))
    GTEST_SKIP() << "this system allows no line break in a file name (Windows)";
  std::size_t before = plain->messages().size();
  Result<void> sent = send(*plain, 2, "S", "B", broken_name.string());
  ASSERT_FALSE(sent);
  const std::string reason = "Invalid attachment name: it holds a line break or a NUL byte";
  EXPECT_EQ(sent.reason(), reason);
  EXPECT_TRUE(log.contains("ERROR", "[EXPORT] " + reason));
  EXPECT_EQ(plain->messages().size(), before) << "nothing reached the server";
}

TEST_F(MailerTest, ConnectionModesUpgradeWhereOfferedAndLogInWithTheSender) {
  struct Case {
    const char* what;
    const test::SmtpPeer& peer;
    int ssl;
    bool tls;
    std::vector<std::string> infos;
  };
  // The cases share one log, so the order matters: the server without STARTTLS comes last because
  // its "Could not upgrade" warning stays in the log and would fail the TLS cases if they ran
  // after it.
  const Case cases[] = {
      {"implicit TLS", *implicit, 1, true, {"Using SSL/TLS connection"}},
      {"STARTTLS",
       *starttls,
       0,
       true,
       {"Using SMTP connection with potential STARTTLS",
        "Successfully upgraded connection to TLS"}},
      {"no STARTTLS offered", *plain, 2, false, {"Using SMTP connection with potential STARTTLS"}},
  };
  for (const Case& c : cases) {
    std::size_t before = c.peer.messages().size();
    ASSERT_TRUE(send(c.peer, c.ssl)) << c.what;
    // Exactly one more message also shows that the last envelope read below belongs to this send.
    ASSERT_EQ(c.peer.messages().size(), before + 1) << c.what;
    auto envelope = nlohmann::json::parse(c.peer.envelopes().back());
    EXPECT_EQ(envelope["tls"], c.tls) << c.what;
    EXPECT_EQ(envelope["login"], kUser) << c.what;
    EXPECT_EQ(envelope["from"], kUser) << c.what;
    for (const auto& line : c.infos) EXPECT_TRUE(log.contains("INFO", "[EXPORT] " + line)) << line;
    // The warning has to appear exactly when the connection stayed unencrypted; the mail is still
    // delivered in that case.
    EXPECT_EQ(log.contains_prefix("WARNING", "[EXPORT] Could not upgrade to TLS: "), !c.tls)
        << c.what;
    EXPECT_EQ(log.count_containing(kPassword), 0) << c.what;
  }
}

TEST_F(MailerTest, EachFailureClassLogsItsLineThenTheSummaryAndGivesItAsTheReason) {
  struct Case {
    const char* what;
    std::function<Result<void>()> send;
    std::string first_line_prefix;
  };
  int nowhere = test::unused_port();
  // The cases cover the stages at which a send can stop: connecting, greeting, certificate, login
  // and recipient. The prefix tells how each is classed, and those that end in "error: " leave the
  // rest open because its wording comes from below.
  const Case cases[] = {
      {"wrong password", [&] { return send(*implicit, 1, "S", "B", "", "wrong-pw"); },
       "[EXPORT] SMTP authentication failed: 535"},
      {"greeting not 220", [&] { return send(*unready, 0); },
       "[EXPORT] Failed to connect to SMTP server: 554 Service not available"},
      {"certificate for another name", [&] { return send(*wrong_name, 0); },
       "[EXPORT] Unexpected error sending email: "},
      {"nothing listening",
       [&] {
         return send_mail(kUser, "ops@example.test", "S", "B", "", kPassword, "127.0.0.1", nowhere,
                          1, environment());
       },
       "[EXPORT] Unexpected error sending email: "},
      {"recipient refused",
       [&] { return send(*plain, 2, "S", "B", "", kPassword, "refused@example.test"); },
       "[EXPORT] SMTP error occurred: "},
      {"no authentication offered", [&] { return send(*no_login, 2); },
       "[EXPORT] SMTP error occurred: the server offers no authentication"},
  };
  for (const Case& c : cases) {
    Result<void> sent = c.send();
    ASSERT_FALSE(sent) << c.what;
    auto errors = log.messages("ERROR");
    // An ASSERT, because the index size - 2 below would wrap around with fewer than two lines. As
    // the log grows over the cases, the newest two lines are the ones of this send: first the
    // cause, then the summary.
    ASSERT_GE(errors.size(), 2u) << c.what;
    EXPECT_TRUE(errors[errors.size() - 2].starts_with(c.first_line_prefix))
        << c.what << ": " << errors[errors.size() - 2];
    // The returned reason is the logged cause without the logger's prefix, so a caller can show it
    // without reading the log.
    EXPECT_EQ("[EXPORT] " + sent.reason(), errors[errors.size() - 2]) << c.what;
    EXPECT_TRUE(errors.back().starts_with(
        "[EXPORT] Email send failed - From: " + std::string(kUser) + ", To: "))
        << c.what;
  }
  // No other test sends to these three servers, so they can be checked for being empty instead of
  // being counted before and after.
  EXPECT_TRUE(wrong_name->messages().empty()) << "no mail over a TLS peer of another name";
  EXPECT_TRUE(unready->messages().empty());
  EXPECT_TRUE(no_login->messages().empty()) << "no mail without a login";
  EXPECT_EQ(log.count_containing(kPassword), 0);
  EXPECT_EQ(log.count_containing("wrong-pw"), 0);
}

TEST_F(MailerTest, EachWaitForTheServerHasItsOwnTimeOut) {
  MailEnvironment patient = environment();
  patient.read_timeout = 3s;
  // Three replies 1.5 s late each: 4.5 s in all, but no single wait reaches 3 s.
  test::SmtpPeer slow(local.path() / "slow", "plain", nullptr, kUser, kPassword, 220,
                      {"--reply-delay", "1.5"});
  Result<void> sent = send_mail(kUser, "ops@example.test", "S", "B", "", kPassword, "127.0.0.1",
                                slow.port(), 2, patient);
  EXPECT_TRUE(sent) << (sent ? "" : sent.reason());
  EXPECT_EQ(slow.messages().size(), 1u);

  // With 1 the client waits for an answer to its TLS handshake, with 2 for the greeting. Both
  // waits have to end after the read timeout and with the same reason.
  for (int ssl : {1, 2}) {
    SCOPED_TRACE(ssl);
    MailEnvironment hasty = environment();
    hasty.read_timeout = 1s;
    // Lives for one pass of the loop only, so the next pass can use the same folder name again.
    test::SmtpPeer silent(local.path() / "silent", "plain", nullptr, kUser, kPassword, 220,
                          {"--silent"});
    auto started = std::chrono::steady_clock::now();
    Result<void> refused = send_mail(kUser, "ops@example.test", "S", "B", "", kPassword,
                                     "127.0.0.1", silent.port(), ssl, hasty);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(),
              "Unexpected error sending email: no reply from the server for 1000 ms");
    // A bound, not a speed figure: libcurl's own default wait is 120 s.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 3s) << "one wait of 1 s, not libcurl's default";
  }

  // Each reply comes after 1.5 s, so the read timeout of 3 s is never reached, but the replies
  // together need 4.5 s. Only the limit on the whole send can stop this one, after 2 s.
  patient.send_timeout = 2s;
  Result<void> late = send_mail(kUser, "ops@example.test", "S", "B", "", kPassword, "127.0.0.1",
                                slow.port(), 2, patient);
  ASSERT_FALSE(late) << "the whole connection is bounded too";
  EXPECT_EQ(late.reason(),
            "Unexpected error sending email: the whole send took longer than 2000 ms");
  EXPECT_EQ(slow.messages().size(), 1u);
}

// A mail whose end went out but was never answered is neither sent nor
// failed: it is reported as possibly sent, so that nobody sends it again.
TEST_F(MailerTest, AMailWhoseEndGoesUnansweredIsReportedAsMayHaveBeenSent) {
  MailEnvironment hasty = environment();
  hasty.read_timeout = 2s;
  struct Case {
    const char* to;
    MailDelivery delivery;
    std::string reason;  // empty: sent
  };
  const Case cases[] = {
      {"ops@example.test", MailDelivery::sent, ""},
      {"refused@example.test", MailDelivery::not_sent,
       "SMTP error occurred: 550 5.1.1 Mailbox unavailable"},
      {"unconfirmed@example.test", MailDelivery::may_have_been_sent,
       "Email may have been sent, the server did not confirm it: no reply from the server for "
       "2000 ms after the end of the message"},
      {"dropped@example.test", MailDelivery::may_have_been_sent,
       "Email may have been sent, the server did not confirm it: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // Each case gets its own log, since the checks below also demand that lines are absent and the
    // WARNING lines of one case would spoil the next.
    test::LogCapture own_log;
    hasty.logger = own_log.logger("EXPORT");
    std::size_t kept_before = plain->messages().size();
    // Starts as not_sent, so the sent and the doubtful cases show that send_mail fills it in.
    MailDelivery delivery = MailDelivery::not_sent;
    Result<void> sent = send_mail(kUser, c.to, "S", "B", "", kPassword, "127.0.0.1", plain->port(),
                                  2, hasty, &delivery);
    EXPECT_EQ(delivery, c.delivery);
    // The server keeps the mail in the doubtful cases as well, which is why they must not be
    // reported as plain failures: sending again would deliver it twice.
    EXPECT_EQ(plain->messages().size(),
              kept_before + (c.delivery == MailDelivery::not_sent ? 0 : 1));
    if (c.delivery == MailDelivery::sent) {
      EXPECT_TRUE(sent);
      continue;
    }
    ASSERT_FALSE(sent);
    // Only the start is compared, because for the dropped connection the text after the colon is
    // left open.
    EXPECT_TRUE(sent.reason().starts_with(c.reason)) << sent.reason();
    bool doubtful = c.delivery == MailDelivery::may_have_been_sent;
    // A doubtful send logs its reason and its summary as WARNING and nothing of the kind as ERROR;
    // a definite failure does the opposite.
    EXPECT_EQ(own_log.contains("WARNING", "[EXPORT] " + sent.reason()), doubtful);
    EXPECT_EQ(
        own_log.contains("WARNING", "[EXPORT] Email not confirmed - From: " + std::string(kUser) +
                                        ", To: " + c.to + ", Subject: S"),
        doubtful);
    EXPECT_EQ(own_log.contains("ERROR", "[EXPORT] " + sent.reason()), !doubtful);
    EXPECT_EQ(own_log.contains_prefix("ERROR", "[EXPORT] Email send failed"), !doubtful);
  }
}

TEST_F(MailerTest, SeveralAddressesGoWholeIntoToAndOneByOneIntoTheEnvelope) {
  // Blanks around an address are trimmed and empty pieces dropped, so stray commas add no
  // recipient and an empty string gives an empty list.
  EXPECT_EQ(envelope_recipients(" a@x.test, b@x.test ,,  "),
            (std::vector<std::string>{"a@x.test", "b@x.test"}));
  EXPECT_EQ(envelope_recipients(""), std::vector<std::string>{});
  std::string to = "a@x.test, b@x.test";
  ASSERT_TRUE(send(*implicit, 1, "S", "B", "", kPassword, to));
  EXPECT_NE(implicit->messages().back().find("\r\nTo: a@x.test, b@x.test\r\n"), std::string::npos);
  auto envelope = nlohmann::json::parse(implicit->envelopes().back());
  EXPECT_EQ(envelope["to"], nlohmann::json({"a@x.test", "b@x.test"}));
}

TEST_F(MailerTest, AMissingAttachmentIsWarnedAndTheBodyGoesAlone) {
  std::string path = (local.path() / "nothing.csv").string();
  // The send succeeds although the file isn't there; the warning is the only sign that the
  // attachment was left out.
  ASSERT_TRUE(send(*implicit, 1, "S", "B", path));
  EXPECT_TRUE(log.contains("WARNING", "[EXPORT] Attachment file not found: " + path));
  EXPECT_EQ(implicit->messages().back().find("Content-Disposition"), std::string::npos);
}

TEST_F(MailerTest, WithoutAnAttachmentPathTheBodyGoesAloneUnwarned) {
  ASSERT_TRUE(send(*implicit, 1, "S", "B", ""));
  // This check needs the implicit TLS server: the plain one would add a warning about the missing
  // upgrade.
  EXPECT_TRUE(log.messages("WARNING").empty());
  EXPECT_EQ(implicit->messages().back().find("Content-Disposition"), std::string::npos);
  EXPECT_NE(implicit->messages().back().find("\r\n\r\nB\r\n"), std::string::npos);
}

class MailerSettingsTest : public MailerTest {
 protected:
  // Gives the settings a path in the test's own folder and sets the values directly, so each test
  // starts with only the keys it names.
  std::shared_ptr<Config> settings(const std::vector<std::pair<std::string, std::string>>& values) {
    auto config = std::make_shared<Config>((local.path() / "settings.ini").string());
    for (const auto& [key, value] : values) config->set(key, value);
    return config;
  }
  // Makes a new Mailer for each call, so a value changed in the shared settings between two calls
  // counts for the next one.
  Mailer mailer(std::shared_ptr<Config> config) {
    MailEnvironment env = environment();
    env.settings = config;
    return Mailer(env);
  }
};

TEST_F(MailerSettingsTest, TheSettingsGiveAddressesServerAndMode) {
  auto config = settings({{"sendfrom", kUser},
                          {"sendto", "ops@example.test"},
                          {"pwd", kPassword},
                          {"mailserver", test::peer_host()},
                          {"port", std::to_string(starttls->port())},
                          {"ssl", "0"}});
  std::size_t before = starttls->messages().size();
  EXPECT_TRUE(mailer(config).send_email_with_attachment("HOTEL123", "HOTEL123", ""));
  ASSERT_EQ(starttls->messages().size(), before + 1);
  EXPECT_TRUE(log.contains("INFO", "[EXPORT] Successfully upgraded connection to TLS"));

  EXPECT_TRUE(mailer(config).send_email_with_attachment("S", "B", "", "other@example.test"));
  EXPECT_EQ(nlohmann::json::parse(starttls->envelopes().back())["to"],
            nlohmann::json({"other@example.test"}));
}

TEST_F(MailerSettingsTest, MissingValuesStopBeforeAnyConnectionAndFallbacksApply) {
  auto config = settings({{"sendfrom", kUser},
                          {"sendto", "ops@example.test"},
                          {"pwd", ""},
                          {"mailserver", "127.0.0.1"},
                          {"port", std::to_string(implicit->port())}});
  std::size_t before = implicit->messages().size();
  // An empty password counts as missing. The check that no connection was begun has to stay ahead
  // of the later sends, which do log "Connecting" lines into the same log.
  EXPECT_FALSE(mailer(config).send_email_with_attachment("S", "B", ""));
  EXPECT_TRUE(log.contains("ERROR", "[EXPORT] Missing required email configuration"));
  EXPECT_FALSE(log.contains_prefix("INFO", "[EXPORT] Connecting"));
  EXPECT_EQ(implicit->messages().size(), before);

  config->set("pwd", kPassword);
  config->set("port", "not a number");
  config->set("ssl", "x");
  // A port that isn't a number falls back to 465. The sends from here on are expected to fail
  // because no test server listens on the default ports; the log line is what tells which port was
  // chosen.
  EXPECT_FALSE(mailer(config).send_email_with_attachment("S", "B", ""));
  EXPECT_TRUE(log.contains("INFO", "[EXPORT] Connecting to SMTP server: 127.0.0.1:465"));

  // Port 0 means the usual port of the mode: 587 for ssl 0 and 465 for ssl 1.
  config->set("port", "0");
  config->set("ssl", "0");
  EXPECT_FALSE(mailer(config).send_email_with_attachment("S", "B", ""));
  EXPECT_TRUE(log.contains("INFO", "[EXPORT] Using default STARTTLS port: 587"));
  config->set("ssl", "1");
  EXPECT_FALSE(mailer(config).send_email_with_attachment("S", "B", ""));
  EXPECT_TRUE(log.contains("INFO", "[EXPORT] Using default SSL/TLS port: 465"));
}

}  // namespace
}  // namespace veltrin
