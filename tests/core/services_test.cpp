/*
 * Builds Services from a set of factory callbacks and takes it through create, start and stop, to
 * see in which order its parts come and go and how news passes between them. The fixture's
 * callbacks keep each part in a member, so a test can inspect the very object that Services works
 * with. Order is read from the captured log by comparing the places of two messages. Tests that
 * need an outbox or a listener change the callbacks before making Services, then follow a task run
 * or a mail to the journal, the listeners or the HTTP pages.
 */
#include "core/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "features/tasks.h"
#include "features/veltrin_logic.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/peer_process.h"
#include "support/smtp_peers.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// Services of the test's own: settings, queue, scheduler, server (on a free
// port, not started) and IP manager in a folder of their own.
class ServicesTest : public ::testing::Test {
 protected:
  // The journal, the IP list and the settings use relative names that land in this folder. As the
  // first member it is there before them and goes after them.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> config;
  // Before the queue and the server that report to it, so it outlives them.
  std::unique_ptr<RunJournal> journal;
  std::unique_ptr<TaskQueue> queue;
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<VeltrinHTTPServer> server;
  std::unique_ptr<IPManager> ip_manager;
  LoggerManager manager{"log", std::make_shared<UnifiedLogger>()};
  // The callbacks capture the fixture by reference and fill its members when called. Several use
  // what an earlier one made, so the settings and the queue have to be asked for before the
  // scheduler.
  ServiceSources sources{
      .settings =
          [&] {
            // Made on the first call and shared from then on. The callbacks below read config
            // directly and would pass on a null pointer if this one had not run.
            if (!config) config = std::make_shared<Config>();
            return config;
          },
      .task_queue = [&]() -> TaskQueue& {
        if (!queue) queue = std::make_unique<TaskQueue>(log.logger("QUEUE"), 1s);
        return *queue;
      },
      .logger_manager = [&]() -> LoggerManager& { return manager; },
      .scheduler = [&]() -> Scheduler& {
        SchedulerParts parts;
        parts.settings = config;
        parts.logger = log.logger("SCHEDULER");
        // Dereferences the queue, which must exist by now. Unlike the queue, the scheduler is made
        // anew on each call, and a second call would destroy the one already handed out.
        scheduler = std::make_unique<Scheduler>(*queue, std::move(parts));
        return *scheduler;
      },
      .http_server = [&]() -> VeltrinHTTPServer& {
        HttpServerParts parts;
        parts.loading = price_loading();
        parts.config = config;
        parts.logger = log.logger("HTTP");
        server = std::make_unique<VeltrinHTTPServer>(0, 5, parts);
        return *server;
      },
      .ip_manager = [&]() -> IPManager& {
        ip_manager = std::make_unique<IPManager>("ip_access.json", config, log.logger("IPMANAGER"));
        return *ip_manager;
      },
      .journal = [&]() -> RunJournal& {
        journal = std::make_unique<RunJournal>("journal.db", log.logger("VELTRIN"));
        return *journal;
      },
      .finish_alerts = [&] { log.logger("VELTRIN").info("Alerts finished"); }};
};

// The scheduler joins start-up after the queue and stops after it, before the
// HTTP server.
TEST_F(ServicesTest, TheSchedulerIsMadeStartedAndStoppedBetweenTheQueueAndTheServer) {
  {
    // The inner block ends Services before the log is read, so messages from its destruction are
    // included as well.
    Services services(sources);
    services.create();
    ASSERT_EQ(services.scheduler(), scheduler.get());
    services.start();
    EXPECT_TRUE(scheduler->is_running());
    EXPECT_TRUE(queue->is_running());
    services.stop();
    EXPECT_FALSE(scheduler->is_running());
  }
  auto messages = log.messages("INFO");
  // Gives the place of the first such message, or the size of the list if there is none.
  auto at = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
  };
  EXPECT_LT(at("[QUEUE] Task queue initialized"),
            at("[SCHEDULER] Scheduler initialized with schedule hours: [8, 12, 15, 18, 20]"));
  EXPECT_LT(at("[QUEUE] Task queue worker started"), at("[SCHEDULER] Scheduler started"));
  EXPECT_LT(at("[QUEUE] Task queue worker stopped"), at("[SCHEDULER] Scheduler stopped"));
  EXPECT_LT(at("[SCHEDULER] Scheduler started"), at("[HTTP] IP manager set in HTTP server"));
  // A message that was never logged would get the list's size as its place and so count as later
  // than the queue's. This makes sure that the scheduler's stop was really logged.
  EXPECT_LT(at("[SCHEDULER] Scheduler stopped"), static_cast<long>(messages.size()));
  EXPECT_TRUE(log.contains("WARNING", "[HTTP] Server is not running"))
      << "the server is stopped after the scheduler, also when it never started";
}

// The alerts' last chance comes once no more work can end, so that an alert
// for the last run is among those sent or logged.
TEST_F(ServicesTest, AlertsAreFinishedOnceTheQueueAndTheSchedulerHaveStopped) {
  Services services(sources);
  services.create();
  services.start();
  services.stop();
  auto messages = log.messages("INFO");
  auto at = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
  };
  // Besides ruling out a second call, this proves that the message is there, which the two
  // comparisons below rely on.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "[VELTRIN] Alerts finished"), 1);
  EXPECT_LT(at("[QUEUE] Task queue worker stopped"), at("[VELTRIN] Alerts finished"));
  EXPECT_LT(at("[SCHEDULER] Scheduler stopped"), at("[VELTRIN] Alerts finished"));
}

// Start-up over a damaged journal goes on with a new one, and from then on
// every task run ends up in it, the ones the program's end cancelled included.
TEST_F(ServicesTest, TaskRunsReachTheJournalEvenOverADamagedOne) {
  // Has to be in place before create, where the journal is opened.
  test::write_file("journal.db", "not a database, but someone's record");
  Services services(sources);
  services.create();
  ASSERT_EQ(services.journal(), journal.get());
  EXPECT_TRUE(log.contains_prefix("WARNING", "[VELTRIN] The run journal journal.db was damaged"));
  services.start();
  auto done = create_custom_task("Tidy", [] { return nlohmann::ordered_json("tidied"); });
  done->set_started_by("run now");
  queue->enqueue(done);
  // Lets the first task end by itself before the blocking one is queued; otherwise stop could
  // cancel it too.
  ASSERT_TRUE(queue->wait_idle(10s));
  // Left unfulfilled until the end of the test, so the task holds the worker while stop is called.
  // Its wait gives up after 3 seconds, so the thread can end in any case. The future is shared
  // because the task's function may have to be copied.
  std::promise<void> never;
  queue->enqueue(create_custom_task("Blocked", [gate = never.get_future().share()] {
    gate.wait_for(3s);
    return nlohmann::ordered_json();
  }));
  // Queued behind the blocked task, so it is still waiting its turn when stop comes.
  queue->enqueue(create_custom_task("Waiting", [] { return nlohmann::ordered_json(); }));
  services.stop();
  nlohmann::ordered_json runs = (*journal->recent(10))["task_runs"];
  std::vector<std::string> seen;
  for (const auto& run : runs)
    seen.push_back(run["kind"].get<std::string>() + " " + run["outcome"].get<std::string>());
  // The journal lists the newest run first. Tidy was the first of three to end, so it is at index
  // 2.
  EXPECT_EQ(runs[2]["started_by"], "run now");
  std::sort(seen.begin(), seen.end());  // the blocked one may not have begun when stop came
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Blocked cancelled", "Tidy succeeded", "Waiting cancelled"}));
  // Wakes a task body that is still in its wait.
  never.set_value();
}

// A run that ended waiting for its mails: once the outbox sends them, the
// journal's record, the alerts and the window hear that it succeeded.
TEST_F(ServicesTest, TheLaterOutcomeOfARunWaitingForItsMailsReachesTheJournalAndTheWindow) {
  if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  test::SmtpPeer smtp(folder.path() / "received", "plain", nullptr, "hotel@example.test", "pw");
  // Declared before services and after the mail server, so on leaving the test Services goes
  // first, then the outbox, then the server it sends to.
  std::unique_ptr<Outbox> outbox;
  sources.outbox = [&]() -> Outbox& {
    MailEnvironment mail;
    mail.settings = config;
    mail.logger = log.logger("EXPORT");
    outbox = std::make_unique<Outbox>(OutboxEnvironment{"outbox", mail, {0s}});
    return *outbox;
  };
  std::vector<WorkOutcome> heard;
  std::mutex heard_mutex;
  // Copies the fixture's callback before it is replaced. The new one calls this copy and adds a
  // listener; calling sources.journal from inside would call itself without end.
  auto make_journal = sources.journal;
  sources.journal = [&, make_journal]() -> RunJournal& {
    RunJournal& made = make_journal();
    made.set_outcome_listener([&](const WorkOutcome& outcome) {
      // Outcomes may be reported from another thread than the test's, so both the listener and the
      // checks at the end take the lock.
      std::lock_guard lock(heard_mutex);
      heard.push_back(outcome);
    });
    return made;
  };
  Services services(sources);
  services.create();
  // The Config exists only once create has run the settings callback, and the port is known only
  // once the mail server is up, so neither could be settled earlier.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"sendfrom", "hotel@example.test"},
                                                        {"sendto", "ops@example.test"},
                                                        {"pwd", "pw"},
                                                        {"mailserver", "127.0.0.1"},
                                                        {"port", std::to_string(smtp.port())},
                                                        {"ssl", "0"}})
    config->set(key, value);
  std::vector<TaskRunRecord> window;
  std::mutex window_mutex;
  services.add_run_update_listener([&](const TaskRunRecord& run) {
    std::lock_guard lock(window_mutex);
    window.push_back(run);
  });
  // Written by hand in place of a real export: a run that began at 1'800'000'000.5, ended 3
  // seconds later and still waits for its mail.
  TaskRunRecord waiting;
  waiting.kind = "ExportMailer";
  waiting.started_at = 1'800'000'000.5;
  waiting.ended_at = *waiting.started_at + 3;
  waiting.outcome = kRunWaiting;
  waiting.reason = "waiting to be sent again (attempt 2 of 5): no server";
  journal->record_task_run(waiting);
  MailEnvironment mail_settings;
  mail_settings.settings = config;
  Result<ComposedMail> mail = Mailer(mail_settings).compose("HOTEL1", "HOTEL1", "");
  ASSERT_TRUE(mail);
  // The kind and start time name the run this mail belongs to and must equal those of the record
  // above, since the later outcome is matched to it by them. The value ends in .5, which a double
  // holds exactly.
  ASSERT_TRUE(services.outbox()->keep(
      *mail, {"HOTEL1", RunRef{"ExportMailer", *waiting.started_at}, false, "no server"}));
  services.start();  // the outbox's thread sends what is due

  nlohmann::ordered_json run;
  // Asks up to 100 times with 50 ms between, so about 5 seconds plus the flushes. Each flush comes
  // before the read, so that an outcome already handed to the journal is seen.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(journal->flush(1s));
    run = (*journal->recent(1))["task_runs"][0];
    if (run["outcome"] != kRunWaiting) break;
    std::this_thread::sleep_for(50ms);
  }
  services.stop();
  EXPECT_EQ(run["outcome"], kRunSucceeded);
  EXPECT_TRUE(run["reason"].get<std::string>().starts_with("the HOTEL1 mail was sent at "))
      << run["reason"];
  EXPECT_EQ(smtp.messages().size(), 1u);
  std::lock_guard lock(heard_mutex);
  ASSERT_EQ(heard.size(), 1u) << "a waiting run is no failure to alert on";
  EXPECT_TRUE(heard[0].succeeded);
  std::lock_guard window_lock(window_mutex);
  // Recording the waiting run directly in the journal brought no update here; the one entry is the
  // later outcome, under the run's original start time.
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].outcome, kRunSucceeded);
  EXPECT_EQ(window[0].started_at, waiting.started_at);
}

// Killed between a kept mail's end and its journal record: at the next start a
// run still "waiting" for mails no longer kept says it was interrupted; one
// whose mail is still kept keeps waiting.
TEST_F(ServicesTest, ARunWaitingForAMailNoLongerKeptIsInterruptedAtTheNextStart) {
  {
    // Plays the part of the program's previous run. The block closes this journal before Services
    // opens the same file.
    RunJournal earlier("journal.db", log.logger("VELTRIN"));
    earlier.open();
    // Two runs 100 seconds apart, alike but for their start. The outbox below keeps a mail for the
    // later one, so the earlier one is left without.
    for (double started_at : {1'800'000'000.5, 1'800'000'100.5}) {
      TaskRunRecord run;
      run.kind = "ExportMailer";
      run.started_at = started_at;
      run.ended_at = started_at + 3;
      run.outcome = kRunWaiting;
      run.reason = "waiting to be sent again (attempt 2 of 5): no server";
      earlier.record_task_run(run);
    }
    ASSERT_TRUE(earlier.flush(5s));
  }
  std::unique_ptr<Outbox> outbox;
  sources.outbox = [&]() -> Outbox& {
    MailEnvironment mail;
    mail.settings = config;
    mail.logger = log.logger("EXPORT");
    outbox = std::make_unique<Outbox>(OutboxEnvironment{"outbox", mail});
    WaitingMail waiting;
    waiting.id = "kept-1";
    waiting.key = "HOTEL1";
    waiting.run = RunRef{"ExportMailer", 1'800'000'100.5};
    waiting.attempts = 1;
    // Far beyond the run times of about 1.8e9, so the mail does not fall due during the test.
    waiting.next_attempt_at = 1e12;
    std::string message = "Subject: HOTEL1\r\n\r\nHOTEL1\r\n";
    // Saved before the outbox is handed over, so the mail is already kept when Services compares
    // the waiting runs with it.
    OutboxStore("outbox").save(waiting, &message);
    return *outbox;
  };
  Services services(sources);
  services.create();
  // No start is needed: create alone corrects the record. The flush makes sure that the correction
  // is written before it is read.
  ASSERT_TRUE(journal->flush(5s));
  nlohmann::ordered_json runs = (*journal->recent(10))["task_runs"];
  ASSERT_EQ(runs.size(), 2u);
  // Newest first, so index 0 is the run that began at 1'800'000'100.5.
  EXPECT_EQ(runs[0]["outcome"], kRunWaiting) << "its mail is still kept";
  EXPECT_EQ(runs[1]["outcome"], kRunInterrupted);
  EXPECT_EQ(runs[1]["reason"], RunJournal::kWaitingLostReason);
  services.stop();
}

TEST_F(ServicesTest, StartUpRemovesWhatKilledWritesOfItsFilesLeft) {
  // Leftovers carry the file's own name, a number and .tmp. The first three belong to the
  // settings, the IP list and its backup; the last has the same ending but a name that start-up
  // must leave alone.
  for (const char* name : {"settings.ini.17.tmp", "ip_access.json.42.tmp",
                           "ip_access.json.backup.7.tmp", "notes.3.tmp"})
    test::write_file(name, "x");
  Services services(sources);
  services.create();
  EXPECT_FALSE(std::filesystem::exists("settings.ini.17.tmp"));
  EXPECT_FALSE(std::filesystem::exists("ip_access.json.42.tmp"));
  EXPECT_FALSE(std::filesystem::exists("ip_access.json.backup.7.tmp"));
  EXPECT_TRUE(std::filesystem::exists("notes.3.tmp")) << "not a file of the program's";
}

TEST_F(ServicesTest, StatusReportsTheServicesOwnQueueAndScheduler) {
  Services services(sources);
  services.create();
  services.start();
  // start leaves the HTTP server off; it takes this separate call, after which port() gives the
  // port really in use.
  ASSERT_TRUE(services.start_server());
  nlohmann::ordered_json status =
      nlohmann::ordered_json::parse(test::http_get(server->port(), "/status").body);
  EXPECT_EQ(status["task_queue"]["worker_running"], true) << status.dump();
  EXPECT_EQ(status["scheduler"]["running"], true) << status.dump();
  // Compared with the fixture's own scheduler and not with fixed hours, to show that the page
  // reads this very object.
  EXPECT_EQ(status["scheduler"]["schedule_hours"], scheduler->get_status()["schedule_hours"]);
  services.stop();
}

// /health and /metrics read the services' own parts: the journal's task runs
// are counted, and the outbox's count is the one handed to the services.
TEST_F(ServicesTest, HealthAndMetricsReadTheServicesOwnParts) {
  // Written before create, where the settings callback makes the Config that reads it.
  test::write_file("settings.ini",
                   "[settings]\noracleconnectstring = scott/tiger@sandbox:pms.db\n");
  Services services(sources);
  services.set_outbox_waiting([] { return std::size_t{2}; });
  services.create();
  services.start();
  ASSERT_TRUE(services.start_server());
  queue->enqueue(create_custom_task("Tidy", [] { return nlohmann::ordered_json("tidied"); }));
  // The run has to be over before it can show up in the count below.
  ASSERT_TRUE(queue->wait_idle(10s));
  test::HttpAnswer health = test::http_get(server->port(), "/health");
  EXPECT_EQ(health.status, 200) << health.body;
  std::string metrics = test::http_get(server->port(), "/metrics").body;
  // The line breaks at both ends make the search match a whole line, so a count of 10 or a longer
  // metric name would not pass for this one.
  EXPECT_NE(metrics.find("\nveltrin_task_runs_total{kind=\"Tidy\",outcome=\"succeeded\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\nveltrin_outbox_mails 2\n"), std::string::npos) << metrics;
  // Replaced while the server is running. The next request shows 5 instead of 2, so the callback
  // is asked again for each page and its value is not kept from start-up.
  services.set_outbox_waiting([] { return std::size_t{5}; });
  metrics = test::http_get(server->port(), "/metrics").body;
  EXPECT_NE(metrics.find("\nveltrin_outbox_mails 5\n"), std::string::npos) << metrics;
  services.stop();
}

}  // namespace
}  // namespace veltrin
