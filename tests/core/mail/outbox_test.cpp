/*
 * Drives an outbox through failed, late, refused and interrupted mails against a small SMTP peer
 * process, with a clock the tests move by hand. The usual path is a first attempt made with a
 * plain mailer while no server listens, then keep() to hand the mail over, then a moved clock and
 * send_due() to make the next attempt. Results are read from three places: the changes told to the
 * run listener, the messages the peer received, and the records left in the temporary folder.
 * Opening a second outbox over the same folder stands for a restart of the program.
 */
#include "core/mail/outbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/smtp_peers.h"
#include "support/socket_calls.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "hotel@example.test";
constexpr const char* kPassword = "s3cret-Pw";

// One call of the run listener, copied so that a test can check both the order and the wording
// after the fact.
struct Told {
  RunRef run;
  RunChange change;
  std::string reason;
};

// A mail server that is down at first (nothing listens on its port) and can
// be brought up on that same port; the clock stands still unless moved.
class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before the settings exist; the test body is then not run, but TearDown
    // still is.
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    settings = std::make_shared<Config>((folder.path() / "settings.ini").string());
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"sendfrom", kUser},
                                                          {"sendto", "ops@example.test"},
                                                          {"pwd", kPassword},
                                                          {"mailserver", "127.0.0.1"},
                                                          {"port", std::to_string(port)},
                                                          {"ssl", "0"}})
      settings->set(key, value);
    at(8, 0);
  }
  // The test clock is global, so it is handed back to real time here or the next test would start
  // at this one's hour.
  void TearDown() override { clock::set_now_for_test(std::nullopt); }

  static void at(int hour, int minute, int second = 0) {
    clock::set_now_for_test(test::local_time(2027, 1, 4, hour, minute, second));
  }

  // Assigning to the pointer starts the new peer before the old one is destroyed, and both would
  // want the same port. A test that swaps servers therefore calls server.reset() first.
  void bring_server_up(int greeting = 220) {
    server = std::make_unique<test::SmtpPeer>(
        folder.path() / "received", "plain", nullptr, kUser, kPassword, greeting,
        std::vector<std::string>{"--port", std::to_string(port)});
  }
  // Counts only what the current peer holds, and is 0 while there is none.
  std::size_t received() const { return server ? server->messages().size() : 0; }

  MailEnvironment mail() const {
    MailEnvironment environment;
    environment.settings = settings;
    environment.logger = log.logger("EXPORT");
    environment.connect_timeout = 5s;
    environment.read_timeout = 5s;
    return environment;
  }

  // An outbox over the test's folder, as a new start of the program makes it.
  std::unique_ptr<Outbox> open_outbox() {
    auto outbox = std::make_unique<Outbox>(OutboxEnvironment{folder.path() / "outbox", mail()});
    // The listener is in place before open(), so a change told while old records are being read is
    // not missed. It captures the fixture, which must outlive the outbox.
    outbox->set_run_listener([this](const RunRef& run, RunChange change, const std::string& why) {
      told.push_back({run, change, why});
    });
    outbox->open();
    return outbox;
  }

  // The first attempt, as an export makes it; what it left to keep.
  struct FirstAttempt {
    ComposedMail mail;
    MailDelivery delivery = MailDelivery::not_sent;
    std::string reason;
  };
  // Composes and transmits without any outbox, so nothing is kept unless the test passes the
  // result to keep(). The transmit call fills in delivery through the pointer; reason stays empty
  // when the mail was sent.
  FirstAttempt first_attempt(const std::string& subject, const std::string& to = "") {
    Mailer mailer(mail());
    Result<ComposedMail> composed = mailer.compose(subject, subject, "", to);
    EXPECT_TRUE(composed) << composed.reason();
    FirstAttempt made{*composed, MailDelivery::not_sent, ""};
    Result<void> sent = mailer.transmit(made.mail, &made.delivery);
    if (!sent) made.reason = sent.reason();
    return made;
  }

  // The error_code forms make a folder that does not exist count as 0 instead of throwing.
  std::size_t files_in_outbox() const {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(folder.path() / "outbox", error), end;
         !error && it != end; it.increment(error))
      ++count;
    return count;
  }

  // Picked once for the whole process, so the settings can name the port while nothing listens on
  // it and a later peer can take up that same port.
  inline static const int port = test::unused_port();
  test::LogCapture log;
  test::TempFolder folder;
  std::shared_ptr<Config> settings;
  // Declared after the folder, so it is destroyed first, while the directory it receives into
  // still exists.
  std::unique_ptr<test::SmtpPeer> server;
  std::vector<Told> told;
  // The quarter second has to survive being written and read back: the restart test compares the
  // run told after reloading with this one.
  const RunRef run{"ExportMailer", 1'800'000'000.25};
};

TEST_F(OutboxTest, AReportTheServerMissedAt0800ArrivesOnceItIsBackEvenAcrossARestart) {
  FirstAttempt first = first_attempt("HOTEL1");
  ASSERT_EQ(first.delivery, MailDelivery::not_sent_for_now) << first.reason;
  {
    std::unique_ptr<Outbox> outbox = open_outbox();
    // The export's own try counts as attempt 1, so a mail just kept is waiting for attempt 2.
    Result<std::string> note = outbox->keep(first.mail, {"HOTEL1", run, false, first.reason});
    ASSERT_TRUE(note) << note.reason();
    EXPECT_EQ(*note, "waiting to be sent again (attempt 2 of 5)");
    EXPECT_EQ(outbox->waiting(), 1u);

    at(8, 0, 59);
    outbox->send_due();
    EXPECT_TRUE(told.empty()) << "nothing is due before a minute has passed";

    // Exactly 60 seconds after 08:00 is already due. The server is still down, so this attempt
    // fails and the mail moves on to waiting for attempt 3.
    at(8, 1);
    outbox->send_due();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].change, RunChange::waiting);
    EXPECT_TRUE(told[0].reason.starts_with("waiting to be sent again (attempt 3 of 5): "))
        << told[0].reason;
  }  // the program stops

  // The new outbox knows the mail only from its record, and the due time must come from there too:
  // 08:01 plus five minutes is 08:06, whatever the time of the restart.
  at(8, 3);
  bring_server_up();
  std::unique_ptr<Outbox> outbox = open_outbox();
  EXPECT_EQ(outbox->waiting(), 1u);
  outbox->send_due();
  EXPECT_EQ(received(), 0u) << "the third attempt is due five minutes after the second";

  at(8, 6);
  outbox->send_due();
  ASSERT_EQ(received(), 1u);
  EXPECT_EQ(server->messages()[0], first.mail.message) << "the very message composed at 08:00";
  // The list belongs to the fixture, so it holds one entry from the outbox before the restart and
  // one from the outbox after it.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].run, run);
  EXPECT_EQ(told[1].change, RunChange::succeeded);
  EXPECT_EQ(told[1].reason, "the HOTEL1 mail was sent at 08:06:00 on attempt 3 of 5");
  EXPECT_EQ(outbox->waiting(), 0u);
  EXPECT_EQ(files_in_outbox(), 0u);

  // Both the outbox that sent the mail and a fresh one reading the folder must find nothing left,
  // which covers the state in memory and on disk.
  at(9, 30);
  outbox->send_due();
  std::unique_ptr<Outbox> restarted = open_outbox();
  restarted->send_due();
  EXPECT_EQ(received(), 1u) << "sent once only";
}

TEST_F(OutboxTest, OnlyAFailureThatMayPassIsWorthKeeping) {
  struct Case {
    const char* name;
    int greeting;  // 0: no server
    std::string to;
    MailDelivery expected;
  };
  // A 4xx reply or no connection may pass, so the mail is worth keeping; a 5xx reply is final. A
  // connection lost after the final dot leaves open whether the server took the mail, so it gets a
  // value of its own and is not treated as a plain failure.
  const std::vector<Case> cases = {
      {"no server listening", 0, "", MailDelivery::not_sent_for_now},
      {"421 service not available", 421, "", MailDelivery::not_sent_for_now},
      {"554 at the greeting", 554, "", MailDelivery::not_sent},
      {"550 for the recipient", 220, "refused@example.test", MailDelivery::not_sent},
      {"connection dropped after the final dot", 220, "dropped@example.test",
       MailDelivery::may_have_been_sent},
      {"accepted", 220, "", MailDelivery::sent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    if (c.greeting != 0) bring_server_up(c.greeting);
    EXPECT_EQ(first_attempt("HOTEL1", c.to).delivery, c.expected);
  }
  // The peer still expects kPassword, so changing the setting alone makes the login fail.
  settings->set("pwd", "wrong");
  server.reset();
  bring_server_up();
  EXPECT_EQ(first_attempt("HOTEL1").delivery, MailDelivery::not_sent) << "a refused login";
}

TEST_F(OutboxTest, AMailStillNotSentAfterItsFifthAttemptIsGivenUp) {
  FirstAttempt first = first_attempt("HOTEL1");
  std::unique_ptr<Outbox> outbox = open_outbox();
  ASSERT_TRUE(outbox->keep(first.mail, {"HOTEL1", run, false, first.reason}));
  // The waits grow by 1, 5, 15 and 60 minutes from one attempt to the next, giving attempts 2 to 5
  // at 08:01, 08:06, 08:21 and 09:21.
  for (auto [hour, minute] : std::vector<std::pair<int, int>>{{8, 1}, {8, 6}, {8, 21}, {9, 21}}) {
    at(hour, minute);
    outbox->send_due();
  }
  ASSERT_EQ(told.size(), 4u);
  // Each message names the attempt still to come: the one told after attempt 2 says 3, and the one
  // after attempt 4 says 5.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(told[i].change, RunChange::waiting);
    EXPECT_TRUE(told[i].reason.starts_with("waiting to be sent again (attempt " +
                                           std::to_string(i + 3) + " of 5)"))
        << told[i].reason;
  }
  EXPECT_EQ(told[3].change, RunChange::failed);
  EXPECT_TRUE(told[3].reason.starts_with("the HOTEL1 mail was given up after 5 attempts: "))
      << told[3].reason;
  EXPECT_EQ(outbox->waiting(), 0u);
  EXPECT_EQ(files_in_outbox(), 0u);
  at(12, 0);
  bring_server_up();
  outbox->send_due();
  EXPECT_EQ(received(), 0u);
}

TEST_F(OutboxTest, ARefusalOrADoubtOnALaterAttemptEndsItWithoutAnotherTry) {
  struct Case {
    const char* name;
    int greeting;
    std::string to;
    std::string reason_start;
    // The peer has stored the message before it drops the connection, so the doubtful case leaves
    // 1 there; a second try would make it 2.
    std::size_t kept_by_server;
  };
  const std::vector<Case> cases = {
      {"refused", 554, "", "the HOTEL1 mail was refused on attempt 2 of 5: ", 0},
      {"may have been sent", 220, "dropped@example.test",
       "the HOTEL1 mail may have been sent on attempt 2 of 5, so it is not sent again: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server must be gone again before the first attempt, or that attempt would not end as one
    // worth keeping.
    server.reset();
    told.clear();
    at(8, 0);
    FirstAttempt first = first_attempt("HOTEL1", c.to);
    ASSERT_EQ(first.delivery, MailDelivery::not_sent_for_now);
    std::unique_ptr<Outbox> outbox = open_outbox();
    ASSERT_TRUE(outbox->keep(first.mail, {"HOTEL1", run, false, first.reason}));
    bring_server_up(c.greeting);
    at(8, 1);
    outbox->send_due();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].change, RunChange::failed);
    EXPECT_TRUE(told[0].reason.starts_with(c.reason_start)) << told[0].reason;
    // A third attempt would have been due at 08:06, so by now it would show in received().
    at(8, 30);
    outbox->send_due();
    EXPECT_EQ(received(), c.kept_by_server);
    EXPECT_EQ(outbox->waiting(), 0u);
  }
}

TEST_F(OutboxTest, ANewerMailOfTheSameFileReplacesTheOneWaiting) {
  FirstAttempt older = first_attempt("HOTEL1");
  FirstAttempt other_file = first_attempt("BLOCKS-HOTEL1");
  std::unique_ptr<Outbox> outbox = open_outbox();
  ASSERT_TRUE(outbox->keep(older.mail, {"HOTEL1", run, false, older.reason}));
  const RunRef other_run{"ExportMailer", run.started_at + 1};
  ASSERT_TRUE(outbox->keep(other_file.mail, {"BLOCKS-HOTEL1", other_run, false, ""}));

  at(12, 0);
  FirstAttempt newer = first_attempt("HOTEL1");
  const RunRef newer_run{"ExportMailer", run.started_at + 4 * 3600};
  // Keeping a mail under a name that already waits drops the older one and tells that mail's run,
  // not the new one. Two remain: this one and the blocks mail.
  ASSERT_TRUE(outbox->keep(newer.mail, {"HOTEL1", newer_run, false, newer.reason}));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].run, run);
  EXPECT_EQ(told[0].change, RunChange::replaced);
  EXPECT_EQ(outbox->waiting(), 2u);

  outbox->replace("HOTEL1");  // the one after it was sent at once
  EXPECT_EQ(told.back().run, newer_run);
  EXPECT_EQ(outbox->waiting(), 1u) << "the blocks file is another file";

  bring_server_up();
  // The blocks mail has been due since 08:01; being hours late does not lose it, it goes out at
  // the next send_due().
  at(12, 30);
  outbox->send_due();
  ASSERT_EQ(received(), 1u);
  EXPECT_NE(server->messages()[0].find("Subject: BLOCKS-HOTEL1"), std::string::npos);
}

TEST_F(OutboxTest, AMailReplacedDuringItsAttemptIsNotTriedAgain) {
  FirstAttempt first = first_attempt("HOTEL1");
  // The short read timeout ends the attempt against the slow peer, so the mail fails after it has
  // been replaced.
  MailEnvironment hasty = mail();
  hasty.read_timeout = 1s;
  Outbox outbox(OutboxEnvironment{folder.path() / "outbox", hasty});
  outbox.set_run_listener([this](const RunRef& run, RunChange change, const std::string& why) {
    told.push_back({run, change, why});
  });
  outbox.open();
  ASSERT_TRUE(outbox.keep(first.mail, {"HOTEL1", run, false, first.reason}));
  server = std::make_unique<test::SmtpPeer>(
      folder.path() / "received", "plain", nullptr, kUser, kPassword, 220,
      std::vector<std::string>{"--port", std::to_string(port), "--reply-delay", "3"});
  at(8, 1);
  std::thread attempt([&outbox] { outbox.send_due(); });
  // A second store over the same folder lets the test see from disk that the attempt has begun,
  // since the in_flight mark is written before the sending ends. The loop looks every 10 ms for up
  // to about 2 seconds.
  OutboxStore store(folder.path() / "outbox");
  for (int i = 0; i < 200; ++i) {
    std::vector<WaitingMail> kept = store.load();
    if (!kept.empty() && kept[0].in_flight) break;
    std::this_thread::sleep_for(10ms);
  }
  outbox.replace("HOTEL1");  // a newer export's mail went out meanwhile
  // The list of told changes has no lock, so it is read only once the sending thread has ended.
  attempt.join();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].change, RunChange::replaced) << told[0].reason;
  EXPECT_EQ(outbox.waiting(), 0u);
}

TEST_F(OutboxTest, ARunSucceedsWhenItsLastMailIsSentAndStaysFailedOnceOneIsGivenUp) {
  FirstAttempt main_mail = first_attempt("HOTEL1");
  FirstAttempt blocks_mail = first_attempt("BLOCKS-HOTEL1", "refused@example.test");
  std::unique_ptr<Outbox> outbox = open_outbox();
  ASSERT_TRUE(outbox->keep(main_mail.mail, {"HOTEL1", run, false, "down"}));
  ASSERT_TRUE(outbox->keep(blocks_mail.mail, {"BLOCKS-HOTEL1", run, false, "down"}));
  bring_server_up();
  at(8, 1);
  outbox->send_due();  // the main mail is sent, the blocks mail refused

  // Both mails belong to one run, so sending the first does not yet make it a success. The refusal
  // of the second then settles the run as failed.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].change, RunChange::waiting) << "its blocks mail still waited";
  EXPECT_EQ(told[1].change, RunChange::failed);
  EXPECT_TRUE(told[1].reason.starts_with("the BLOCKS-HOTEL1 mail was refused")) << told[1].reason;

  told.clear();
  server.reset();
  at(9, 0);
  FirstAttempt again = first_attempt("HOTEL2");
  // The true marks a run that has already failed; with it set, sending this mail must not turn the
  // run into a success.
  ASSERT_TRUE(outbox->keep(again.mail, {"HOTEL2", run, true, "down"}));
  bring_server_up();
  at(9, 1);
  outbox->send_due();
  EXPECT_TRUE(told.empty()) << "a run that failed already is not told it succeeded";
}

TEST_F(OutboxTest, AMailTheProgramEndedDuringIsNotSentAgainAfterTheRestart) {
  FirstAttempt first = first_attempt("HOTEL1");
  {
    std::unique_ptr<Outbox> outbox = open_outbox();
    ASSERT_TRUE(outbox->keep(first.mail, {"HOTEL1", run, false, first.reason}));
  }
  // The program ended while the second attempt was under way: its record says so.
  OutboxStore store(folder.path() / "outbox");
  std::vector<WaitingMail> kept = store.load();
  ASSERT_EQ(kept.size(), 1u);
  // Setting the mark by hand leaves the record as a program that stopped in mid-attempt would. The
  // mail is overdue at 08:10 and the server is up, so this mark alone holds it back.
  kept[0].in_flight = true;
  store.save(kept[0]);

  bring_server_up();
  at(8, 10);
  std::unique_ptr<Outbox> outbox = open_outbox();
  outbox->send_due();
  EXPECT_EQ(received(), 0u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].change, RunChange::failed);
  EXPECT_NE(told[0].reason.find("may have been sent"), std::string::npos) << told[0].reason;
  EXPECT_EQ(outbox->waiting(), 0u);
}

TEST_F(OutboxTest, ItsThreadSendsWhatIsDueAndAStopEndsIt) {
  FirstAttempt first = first_attempt("HOTEL1");
  bring_server_up();
  // The outbox's own thread does the work here, so time has to run by itself; the clock is
  // released before keep() works out when the mail is due.
  clock::set_now_for_test(std::nullopt);
  // A single wait of zero makes the mail due as soon as it is kept.
  OutboxEnvironment environment{folder.path() / "outbox", mail(), {0s}};
  Outbox outbox(environment);
  outbox.open();
  outbox.start();
  // Kept after start(), so the running thread has to notice a mail that was not there when it
  // began. No run is attached to it.
  ASSERT_TRUE(outbox.keep(first.mail, {"HOTEL1", std::nullopt, false, first.reason}));
  for (int i = 0; i < 100 && received() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(received(), 1u);
  auto stop_began = std::chrono::steady_clock::now();
  // Five seconds is only the limit. An idle thread must be woken by the stop and end well within a
  // second, not sleep until its next check.
  outbox.stop(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 1s);
}

}  // namespace
}  // namespace veltrin
