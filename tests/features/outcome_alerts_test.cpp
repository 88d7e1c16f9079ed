/*
 * Records task runs and price documents in a real run journal and checks which mails and log lines
 * come out of OutcomeAlerts. An outcome goes from the journal through its listener to the alerts,
 * which mail it over SMTP to a peer process, and the tests read back that peer's messages and
 * envelopes. The fixture shares one folder, log, peer and settings store among these parts.
 * settings.ini has to be written, and the alerts attached, before the journal is opened. Mail goes
 * out in the background, so a test calls wait_idle() or finish() before it counts messages.
 */
#include "features/outcome_alerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/mail/message.h"
#include "core/settings/config.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/smtp_peers.h"
#include "support/socket_calls.h"
#include "support/temp_folder.h"
#include "util/base64.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// Serves twice: as the login the peer is started with and as the sendfrom address in settings.ini.
constexpr const char* kUser = "hotel@example.test";
// The secrets differ from each other, so a failed search for one of them in the mails or the log
// tells which one got out. kConnectString is built from kDatabasePassword and has to stay below
// it, because globals in one file are initialised from top to bottom.
const std::string kMailPassword = "Mail-Secret-4409";
const std::string kDatabasePassword = "Db-Secret-7731";
const std::string kToken = "Token-Secret-2286";
const std::string kConnectString = "veltrin/" + kDatabasePassword + "@sandbox:pms.db";

// Alerts over a plain aiosmtpd server on loopback, from a journal in the
// test's folder whose outcomes reach them as in the program.
class OutcomeAlertsTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, and gtest then leaves the test body out, so the tests use
  // `peer` without checking it for null.
  void SetUp() override {
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    peer = std::make_unique<test::SmtpPeer>(folder.path() / "smtp", "plain", nullptr, kUser,
                                            kMailPassword);
    // Comes after the peer is started, since the settings carry the port that the peer listens on.
    write_settings("ops@example.test");
  }

  // Writes the settings anew with the port of the current peer, so it has to run again whenever a
  // test starts a peer on another port. A `password` other than the peer's own makes the login
  // fail. sendto differs from alert_to so that a test can tell which of the two an alert went to.
  void write_settings(const std::string& alert_to, const std::string& password = kMailPassword) {
    test::write_file("settings.ini",
                     "[settings]\nmailserver = 127.0.0.1\nport = " + std::to_string(peer->port()) +
                         "\nssl = 2\nsendfrom = " + kUser +
                         "\nsendto = reports@example.test\npwd = " + password +
                         "\ntoken = " + kToken + "\noracleconnectstring = " + kConnectString +
                         "\nalert_to = " + alert_to + "\n");
  }

  // The alerts over the settings, told by `journal`; `before` is what the
  // journal knew of earlier runs.
  std::unique_ptr<OutcomeAlerts> alerts_for(RunJournal& journal,
                                            std::chrono::milliseconds read_timeout = 5s,
                                            Outbox* outbox = nullptr) {
    AlertEnvironment environment;
    // Kept in the fixture as well, so that a test can rewrite settings.ini and call reload() on
    // the very store the alerts use.
    settings = std::make_shared<Config>();
    environment.settings = settings;
    environment.logger = log.logger("VELTRIN");
    // History is handed over as functions that refer to `journal`, not as values: the tests call
    // alerts_for before journal.open(). The journal therefore has to outlive the alerts, which it
    // does when it is declared first.
    environment.last_outcomes = [&journal] { return journal.last_outcomes(); };
    environment.document_outcomes = [&journal] {
      return journal.document_outcomes(DocumentAlertRule::kReplayed);
    };
    environment.mail.connect_timeout = 5s;
    environment.mail.read_timeout = read_timeout;
    environment.outbox = outbox;
    auto alerts = std::make_unique<OutcomeAlerts>(std::move(environment));
    // The listener holds a plain pointer to the alerts and does not keep them alive. No outcome
    // may be recorded in this journal once the returned object is gone.
    journal.set_outcome_listener(
        [made = alerts.get()](const WorkOutcome& outcome) { made->on_outcome(outcome); });
    return alerts;
  }

  // The end time comes from the test clock, so a test that expects a given time in the mail has to
  // set the clock before it calls this.
  static TaskRunRecord scheduled_run(const char* kind, bool succeeded, const std::string& reason) {
    TaskRunRecord run;
    run.kind = kind;
    run.started_by = "scheduled 14:00";
    run.ended_at = clock::unix_seconds();
    run.outcome = succeeded ? kRunSucceeded : kRunFailed;
    run.reason = reason;
    return run;
  }

  // A price document received and finished, failed with an ORA- reason.
  static void document(RunJournal& journal, bool committed) {
    // The number given by the journal comes back in the alert's reason: the fifth document to fail
    // in a new journal reads "price document 5: ORA-01400".
    std::uint64_t number = journal.document_received("10.0.0.5", 1).value;
    if (committed) {
      journal.document_finished(number, {}, 0.1);
    } else {
      journal.document_finished(number, Failure{FailureKind::refused, "ORA-01400"}, {});
    }
  }

  // Whether a received message has `subject` and `body` exactly as sent.
  static bool has(const std::string& message, const std::string& subject, const std::string& body) {
    // Compares the encoded forms, so the Cyrillic text needs no decoding. The line end after the
    // subject keeps a longer subject with the same beginning from passing.
    return message.find("Subject: " + encode_header_value(subject) + "\r\n") != std::string::npos &&
           message.find(base64::encode_lines(body)) != std::string::npos;
  }

  // Declared first and so destroyed last, after the peer that was given a folder inside it.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::unique_ptr<test::SmtpPeer> peer;
  std::shared_ptr<Config> settings;  // the alerts' store
};

TEST_F(OutcomeAlertsTest, OneAlertWhenAKindStartsFailingAndOneWhenItRecovers) {
  test::FixedLocalClock now(2026, 12, 16, 14, 5, 3);
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  auto alerts = alerts_for(journal);
  journal.open();
  // Holds the mail password, the token and the whole connect string at once. The mail must show
  // "database *** (mail ***, token ***)": the connect string turns into a single ***, user and
  // database name included.
  const std::string reason = "Failed to connect to Oracle database " + kConnectString + " (mail " +
                             kMailPassword + ", token " + kToken + ")";
  // Of these five runs two are news: the second, where success turns into failure, and the fourth,
  // where it turns back. The first success, the repeated failure and the repeated success send
  // nothing.
  for (bool succeeded : {true, false, false, true, true}) {
    journal.record_task_run(scheduled_run("ExportMailer", succeeded, reason));
  }
  // A kind seen for the first time and succeeding is no recovery, so the count stays at two.
  journal.record_task_run(scheduled_run("PriceExport", true, ""));
  alerts->wait_idle();

  std::vector<std::string> messages = peer->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(has(messages[0], "Veltrin: сбой: Экспорт CSV и отправка почты",
                  "Что: Экспорт CSV и отправка почты\nКогда: 2026-12-16 14:05:03\n"
                  "Причина: Failed to connect to Oracle database *** (mail ***, token ***)\n"))
      << messages[0];
  EXPECT_TRUE(has(messages[1], "Veltrin: снова работает: Экспорт CSV и отправка почты",
                  "Что: Экспорт CSV и отправка почты\nКогда: 2026-12-16 14:05:03\n"
                  "Работа снова выполняется успешно.\n"));
  // Alerts go to alert_to alone; the sendto address of the reports must not appear among the
  // recipients.
  for (const std::string& envelope : peer->envelopes()) {
    EXPECT_NE(envelope.find("ops@example.test"), std::string::npos) << envelope;
    EXPECT_EQ(envelope.find("reports@example.test"), std::string::npos) << envelope;
  }
  for (const std::string& secret : {kMailPassword, kDatabasePassword, kToken}) {
    EXPECT_EQ(log.count_containing(secret), 0) << secret;
    for (const std::string& message : messages)
      EXPECT_EQ(message.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(log.count_containing("[VELTRIN] Alert sent to ops@example.test"), 2);
}

// A kind that was failing when the program last stopped is still failing:
// its next failure is no news, its next success is. Price documents too.
TEST_F(OutcomeAlertsTest, ARestartRemembersWhichKindsWereFailing) {
  {
    // This journal has no listener, so its failures send no mail. The block closes it before the
    // second journal opens the same file and finds them as the history of an earlier run.
    RunJournal before("journal.db", log.logger("VELTRIN"));
    before.open();
    before.record_task_run(scheduled_run("PriceExport", false, "API refused"));
    for (int i = 0; i < 3; ++i) document(before, false);
  }
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  auto alerts = alerts_for(journal);
  journal.open();
  journal.record_task_run(scheduled_run("PriceExport", false, "API refused"));
  for (int i = 0; i < 3; ++i) document(journal, false);
  alerts->wait_idle();
  EXPECT_TRUE(peer->messages().empty()) << "both were failing before the restart";
  // The documents recover before PriceExport does, which fixes the order of the mails: messages[0]
  // is about the documents and messages[1] about the export.
  for (int i = 0; i < DocumentAlertRule::kSuccessesInARow; ++i) document(journal, true);
  journal.record_task_run(scheduled_run("PriceExport", true, ""));
  alerts->wait_idle();
  std::vector<std::string> messages = peer->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(
      messages[0].find(encode_header_value("Veltrin: снова работает: Загрузка ценового документа")),
      std::string::npos);
  EXPECT_NE(messages[1].find(encode_header_value("Veltrin: снова работает: Экспорт цен")),
            std::string::npos);
}

TEST_F(OutcomeAlertsTest, NoAddressNoMailAndARefusedMailIsLogged) {
  // Written before alerts_for makes its store, so these alerts start without an address.
  write_settings("");
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  auto alerts = alerts_for(journal);
  journal.open();
  for (int i = 0; i < DocumentAlertRule::kFailuresInARow; ++i) document(journal, false);
  alerts->wait_idle();
  EXPECT_TRUE(peer->messages().empty());

  write_settings("ops@example.test", "wrong-password");
  settings->reload();  // as saving the settings tab does
  // The failures above had no address to go to, yet they still count as a failing state. That is
  // why these successes make a recovery alert, which then meets the refused login.
  for (int i = 0; i < DocumentAlertRule::kSuccessesInARow; ++i) document(journal, true);
  alerts->wait_idle();
  EXPECT_TRUE(peer->messages().empty());
  EXPECT_TRUE(log.contains_prefix("ERROR", "[VELTRIN] Alert to ops@example.test not sent: "));
  EXPECT_EQ(log.count_containing("wrong-password"), 0);
}

// An alert the mail server could not take for now waits in the outbox and
// arrives once the server is back.
TEST_F(OutcomeAlertsTest, AnAlertTheServerCouldNotTakeArrivesLater) {
  // Read while the peer still exists: the later peer has to listen on this same port, since the
  // settings already name it.
  int server_port = peer->port();
  peer.reset();  // the server is down
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  MailEnvironment mail;
  mail.settings = std::make_shared<Config>();
  mail.logger = log.logger("EXPORT");
  // Declared before the alerts, which get a plain pointer to it, so it is destroyed after them. It
  // has a Config of its own, read from the same settings.ini.
  Outbox outbox(OutboxEnvironment{"outbox", mail});
  outbox.open();
  auto alerts = alerts_for(journal, 5s, &outbox);
  journal.open();
  clock::set_now_for_test(test::local_time(2027, 1, 4, 8, 0));
  journal.record_task_run(scheduled_run("PriceExport", false, "503 from the API"));
  alerts->wait_idle();
  EXPECT_EQ(outbox.waiting(), 1u);
  // The failed delivery was attempt 1, so the line announces attempt 2.
  EXPECT_TRUE(log.contains_prefix(
      "WARNING",
      "[VELTRIN] Alert to ops@example.test not sent for now, waiting to be sent again (attempt 2 "
      "of 5): "));

  peer = std::make_unique<test::SmtpPeer>(
      folder.path() / "smtp", "plain", nullptr, kUser, kMailPassword, 220,
      std::vector<std::string>{"--port", std::to_string(server_port)});
  // One minute after the failure the second attempt is due, and send_due() makes it.
  clock::set_now_for_test(test::local_time(2027, 1, 4, 8, 1));
  outbox.send_due();
  // Put back before the ASSERT below, which returns from the test when it fails and would leave
  // the fixed time to the tests that follow.
  clock::set_now_for_test(std::nullopt);
  ASSERT_EQ(peer->messages().size(), 1u);
  // The mail still says 08:00:00 although it left at 08:01, so the outbox sends the text as it was
  // first written.
  EXPECT_TRUE(has(peer->messages()[0], "Veltrin: сбой: Экспорт цен",
                  "Что: Экспорт цен\nКогда: 2027-01-04 08:00:00\nПричина: 503 from the API\n"))
      << "the alert composed at 08:00";
  EXPECT_EQ(outbox.waiting(), 0u);
}

// At the stop the alert being sent gets its short wait; it and every alert
// behind it or after it, unsent, leave a line naming what it was about.
TEST_F(OutcomeAlertsTest, AlertsStillWaitingAtTheStopAreLoggedByName) {
  peer = std::make_unique<test::SmtpPeer>(folder.path() / "stalled", "plain", nullptr, kUser,
                                          kMailPassword, 220,
                                          std::vector<std::string>{"--reply-delay", "30"});
  // The slow peer has another port than the one SetUp started, so the settings are written again
  // before the alerts are made.
  write_settings("ops@example.test");
  test::FixedLocalClock now(2026, 12, 16, 14, 5, 3);
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  // The 2 s read timeout is well above the 100 ms given to finish() below, so the first alert is
  // still waiting for a reply when the stop comes.
  auto alerts = alerts_for(journal, 2s);
  journal.open();
  journal.record_task_run(scheduled_run("ExportMailer", false, "ORA-12541: TNS:no listener"));
  journal.record_task_run(scheduled_run("PriceExport", false, "API refused"));
  // Waits until the first alert is really on its way. A stop before that would find it in the
  // queue, and the log would say "not sent" where "still being sent" is expected. The deadline
  // uses steady_clock because the test clock stands still.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!log.contains_prefix("INFO", "[VELTRIN] Connecting to SMTP server") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(log.contains_prefix("INFO", "[VELTRIN] Connecting to SMTP server"))
      << "the first alert is being sent";

  alerts->finish(100ms);
  // These documents fail after the stop. Their alert can no longer be sent, but it still has to
  // leave a line with its name.
  for (int i = 0; i < DocumentAlertRule::kFailuresInARow; ++i) document(journal, false);
  const std::string at = ", 2026-12-16 14:05:03)";
  // Three alerts, three fates: the first was being sent, the second waited behind it, the third
  // came after the stop. Each line gives the subject, the kind and the time, but not the reason,
  // as the ORA-12541 check below confirms.
  for (const std::string& line :
       {"[VELTRIN] Alert to ops@example.test still being sent when the program stopped: "
        "Veltrin: сбой: Экспорт CSV и отправка почты (ExportMailer" +
            at,
        "[VELTRIN] Alert to ops@example.test not sent, the program stopped first: "
        "Veltrin: сбой: Экспорт цен (PriceExport" +
            at,
        "[VELTRIN] Alert to ops@example.test not sent, the program stopped first: "
        "Veltrin: сбой: Загрузка ценового документа (load" +
            at}) {
    EXPECT_TRUE(log.contains("WARNING", line)) << line;
  }
  EXPECT_TRUE(peer->messages().empty());
  EXPECT_EQ(log.count_containing("ORA-12541"), 0) << "named, not retold";
}

// Documents alternating failed and committed within one second: the seven
// that used to send four mails send one failure mail that counts them, and
// thirteen more send nothing: never a mail per change.
TEST_F(OutcomeAlertsTest, AlternatingDocumentsSendOneFailureMail) {
  test::FixedLocalClock now(2026, 12, 16, 14, 5, 3);
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  auto alerts = alerts_for(journal);
  journal.open();
  // Documents 1, 3, 5 and 7 fail. At document 5 three of the last five have failed, which sends
  // the mail with "3 из последних 5"; the failure of document 7 adds nothing.
  for (int i = 0; i < 7; ++i) document(journal, i % 2 == 1);
  alerts->wait_idle();
  std::vector<std::string> messages = peer->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(has(messages[0], "Veltrin: сбой: Загрузка ценового документа",
                  "Что: Загрузка ценового документа\nКогда: 2026-12-16 14:05:03\n"
                  "Не загружено документов: 3 из последних 5\n"
                  "Причина: price document 5: ORA-01400\n"))
      << messages[0];
  // Starts at 7 to keep the alternation going. No two successes follow each other, so there is no
  // recovery, and without one no second failure mail.
  for (int i = 7; i < 20; ++i) document(journal, i % 2 == 1);
  alerts->wait_idle();
  EXPECT_EQ(peer->messages().size(), 1u);
  // Flushed first, so that the count read back includes the latest documents: 7 from the first
  // loop and 13 from the second.
  journal.flush(5s);
  EXPECT_EQ(journal.document_outcomes(30).size(), 20u) << "every document is in the journal";
}

// A failure inside the half hour after the last failure mail is held; when
// the half hour ends and documents still fail, it is mailed with the
// figures of then. One still held at the stop is logged by name.
TEST_F(OutcomeAlertsTest, AFailureInsideTheHalfHourIsMailedWhenItEnds) {
  clock::set_now_for_test(test::local_time(2026, 12, 16, 9, 0, 0));
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  auto alerts = alerts_for(journal);
  journal.open();
  // The failure mail goes out at 09:00, which starts the half hour, and the ten successes send the
  // recovery. Both happen at the same fixed minute, so a recovery is not held back.
  for (int i = 0; i < 3; ++i) document(journal, false);
  for (int i = 0; i < 10; ++i) document(journal, true);
  clock::set_now_for_test(test::local_time(2026, 12, 16, 9, 10, 0));
  for (int i = 0; i < 3; ++i) document(journal, false);
  // Returns although an alert is being held: wait_idle() covers mails being sent, not those
  // waiting for their time.
  alerts->wait_idle();
  EXPECT_EQ(peer->messages().size(), 2u) << "the first failure and its recovery";
  EXPECT_TRUE(log.contains(
      "INFO",
      "[VELTRIN] Alert to ops@example.test on price documents held until 2026-12-16 09:30:00: at "
      "most one failure mail every 30 minutes"));

  clock::set_now_for_test(test::local_time(2026, 12, 16, 9, 29, 59));
  alerts->send_due();
  alerts->wait_idle();
  EXPECT_EQ(peer->messages().size(), 2u) << "not before its time";
  // Recorded while the alert is held, to show that the mail counts up to the moment it is sent. By
  // then 3 + 10 + 3 + 1 = 17 documents have come in and 3 + 3 + 1 = 7 of them failed.
  document(journal, false);
  clock::set_now_for_test(test::local_time(2026, 12, 16, 9, 30, 0));
  alerts->send_due();
  alerts->wait_idle();
  std::vector<std::string> messages = peer->messages();
  ASSERT_EQ(messages.size(), 3u);
  // The time is 09:10, when the held failure began, while the figures and the reason are those of
  // 09:30, document 17 being the latest to fail.
  EXPECT_TRUE(has(messages[2], "Veltrin: сбой: Загрузка ценового документа",
                  "Что: Загрузка ценового документа\nКогда: 2026-12-16 09:10:00\n"
                  "Не загружено документов: 7 из последних 17\n"
                  "Причина: price document 17: ORA-01400\n"))
      << messages[2];

  for (int i = 0; i < 10; ++i) document(journal, true);  // recovery mailed at once: 09:30
  alerts->wait_idle();
  for (int i = 0; i < 3; ++i) document(journal, false);  // held until 10:00
  alerts->finish(1s);
  // Failure, recovery, failure, recovery: the last three failures fall inside the half hour begun
  // at 09:30, so finish() logs their alert and does not mail it.
  EXPECT_EQ(peer->messages().size(), 4u);
  EXPECT_TRUE(log.contains("WARNING",
                           "[VELTRIN] Alert to ops@example.test not sent, the program stopped "
                           "first: Veltrin: сбой: Загрузка ценового документа (load, "
                           "2026-12-16 09:30:00)"));
  clock::set_now_for_test(std::nullopt);
}

// An alert whose end the server kept but never confirmed is not logged as
// unsent: it may well have arrived.
TEST_F(OutcomeAlertsTest, AnAlertTheServerNeverConfirmedIsLoggedAsMaybeSent) {
  // The recipient is what sets this test apart: for this address the peer keeps the message but
  // does not confirm its end.
  write_settings("unconfirmed@example.test");
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  // The 2 s read timeout comes back as "2000 ms" in the expected log line, so the two have to be
  // changed together.
  auto alerts = alerts_for(journal, 2s);
  journal.open();
  journal.record_task_run(scheduled_run("PriceExport", false, "API refused"));
  alerts->wait_idle();
  EXPECT_EQ(peer->messages().size(), 1u);
  EXPECT_TRUE(log.contains(
      "WARNING",
      "[VELTRIN] Alert to unconfirmed@example.test may have been sent: Email may have been sent, "
      "the server did not confirm it: no reply from the server for 2000 ms after the end of the "
      "message"));
  EXPECT_FALSE(
      log.contains_prefix("ERROR", "[VELTRIN] Alert to unconfirmed@example.test not sent"));
}

}  // namespace
}  // namespace veltrin
