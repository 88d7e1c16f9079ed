/*
 * Starts and stops the program's services several times within a test, under a set clock, to check
 * that scheduled hours falling between two runs are recorded as missed and mailed as alerts. Each
 * run goes through one scheduler cycle, reads the journal back over HTTP, waits for the alerts and
 * stops. What one run knows of the last comes from files in the test's folder, so the order of the
 * runs matters. The mail peer and the log capture outlive the runs, so their counts add up over a
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/mail/message.h"
#include "core/services.h"
#include "features/outcome_alerts.h"
#include "features/tasks.h"
#include "features/veltrin_logic.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/peer_process.h"
#include "support/smtp_peers.h"
#include "support/temp_folder.h"
#include "util/base64.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::local_time;

// The peer and settings.ini both take these two values, so the login matches on either side.
constexpr const char* kUser = "hotel@example.test";
constexpr const char* kPassword = "Mail-Secret-5120";

// The program's services in the test's folder, with alerts over a plain
// aiosmtpd server on loopback, started and stopped as a hotel's server would
// be: each run makes them anew over the same journal and heartbeat.
class MissedHoursTest : public ::testing::Test {
 protected:
  // The peer starts first because its port goes into settings.ini, and that file must exist before
  // a run builds its Config.
  void SetUp() override {
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    peer = std::make_unique<test::SmtpPeer>(folder.path() / "smtp", "plain", nullptr, kUser,
                                            kPassword);
    test::write_file("settings.ini",
                     "[settings]\nmailserver = 127.0.0.1\nport = " + std::to_string(peer->port()) +
                         "\nssl = 2\nsendfrom = " + kUser + "\npwd = " + kPassword +
                         "\nalert_to = ops@example.test\n");
  }
  // The set time outlasts a run, so it is cleared here even when an assertion ended the test
  // early.
  void TearDown() override { clock::set_now_for_test(std::nullopt); }

  // One run of the program whose scheduler's first cycle comes at `at`: the
  // task runs GET /journal answers then.
  Json run_program_at(clock::TimePoint at) {
    // Set before any service is built, so whatever reads the clock while being constructed already
    // sees this time.
    clock::set_now_for_test(at);
    // These locals own what the factories below hand out by reference. They are destroyed in
    // reverse order, so the journal goes before the alerts its listener points to, and the
    // scheduler before its queue.
    std::shared_ptr<Config> config;
    std::unique_ptr<OutcomeAlerts> alerts;
    std::unique_ptr<RunJournal> journal;
    std::unique_ptr<TaskQueue> queue;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<VeltrinHTTPServer> server;
    std::unique_ptr<IPManager> ip_manager;
    LoggerManager manager{"log", std::make_shared<UnifiedLogger>()};
    // The factories capture by reference and read config and queue only when called. The settings
    // factory must therefore run before those that pass config on, and the queue's before the
    // scheduler's.
    ServiceSources sources{
        .settings =
            [&] {
              config = std::make_shared<Config>();
              return config;
            },
        .task_queue = [&]() -> TaskQueue& {
          queue = std::make_unique<TaskQueue>(log.logger("QUEUE"), 1s);
          return *queue;
        },
        .logger_manager = [&]() -> LoggerManager& { return manager; },
        .scheduler = [&]() -> Scheduler& {
          SchedulerParts parts;
          parts.settings = config;
          parts.make_export_mailer_task = [&] { return create_export_mailer_task(config); };
          parts.make_price_export_task = [&] { return create_price_export_task(config); };
          parts.logger = log.logger("SCHEDULER");
          scheduler = std::make_unique<Scheduler>(*queue, std::move(parts));
          return *scheduler;
        },
        .http_server = [&]() -> VeltrinHTTPServer& {
          HttpServerParts parts;
          parts.loading = price_loading();
          parts.config = config;
          parts.logger = log.logger("HTTP");
          // Port 0 lets the system choose a free port; the request further down asks the server
          // which one it got.
          server = std::make_unique<VeltrinHTTPServer>(0, 5, parts);
          return *server;
        },
        .ip_manager = [&]() -> IPManager& {
          ip_manager =
              std::make_unique<IPManager>("ip_access.json", config, log.logger("IPMANAGER"));
          return *ip_manager;
        },
        .journal = [&]() -> RunJournal& {
          // The relative name puts the journal in the test's folder, where the next run opens the
          // same file again.
          journal = std::make_unique<RunJournal>("journal.db", log.logger("VELTRIN"));
          AlertEnvironment environment;
          environment.settings = config;
          environment.logger = log.logger("VELTRIN");
          // Alerts and journal need each other: the alerts ask the journal for last outcomes
          // through this callback, and the journal gets its listener only once the alerts exist.
          environment.last_outcomes = [&journal] { return journal->last_outcomes(); };
          alerts = std::make_unique<OutcomeAlerts>(std::move(environment));
          journal->set_outcome_listener(
              [made = alerts.get()](const WorkOutcome& outcome) { made->on_outcome(outcome); });
          return *journal;
        },
        .finish_alerts = [&] { alerts->finish(OutcomeAlerts::kStopWait); }};
    Json runs;
    {
      // The inner scope ends Services while the objects it refers to are still alive; runs is
      // declared outside to survive it.
      Services services(sources);
      services.create();
      EXPECT_TRUE(services.start_server());
      // The journal is requested right after this call, so the cycle must have recorded the missed
      // hours by the time it returns.
      services.scheduler()->run_cycle();
      test::HttpAnswer answer = test::http_get(server->port(), "/journal");
      EXPECT_EQ(answer.status, 200);
      runs = Json::parse(answer.body)["task_runs"];
      // Callers count the received mails as soon as the run returns, so pending alerts have to be
      // finished first.
      alerts->wait_idle();
      services.stop();
    }
    return runs;
  }

  // "kind outcome started_by ended_at reason" per run, newest first.
  static std::vector<std::string> summary(const Json& runs) {
    std::vector<std::string> lines;
    for (const Json& run : runs) {
      // A missed run never began, so it has an end time but a null start.
      EXPECT_TRUE(run["started_at"].is_null()) << run.dump();
      std::string line;
      // For example, "PriceExport missed scheduled 08:00 2025-03-05 08:00:00 ..." has "scheduled
      // 08:00" as its started_by. Each of these keys must hold a string, or get throws.
      for (const char* key : {"kind", "outcome", "started_by", "ended_at", "reason"})
        line += (line.empty() ? "" : " ") + run[key].get<std::string>();
      lines.push_back(line);
    }
    return lines;
  }

  // The alert mails received: their subject lines.
  std::vector<std::string> alert_subjects() const {
    // Messages with any other subject are left out, so the total number of mails needs a check of
    // its own.
    std::vector<std::string> subjects;
    for (const std::string& message : peer->messages()) {
      for (const char* what : {"Экспорт CSV и отправка почты", "Экспорт цен"}) {
        std::string subject = std::string("Veltrin: сбой: ") + what;
        // The subject is not ASCII and travels encoded, so the encoded form is searched for. The
        // closing line break makes the match cover the whole header line.
        if (message.find("Subject: " + encode_header_value(subject) + "\r\n") != std::string::npos)
          subjects.push_back(subject);
      }
    }
    return subjects;
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::unique_ptr<test::SmtpPeer> peer;
};

// Kept in sorted order for comparison with sorted subjects: after the common beginning, the byte
// for "C" sorts below those of Cyrillic letters.
const std::vector<std::string> kFailingSubjects = {"Veltrin: сбой: Экспорт CSV и отправка почты",
                                                   "Veltrin: сбой: Экспорт цен"};

TEST_F(MissedHoursTest, AStopAcrossAListedHourLeavesAMissedRunPerKindAndOneAlertEach) {
  // With an empty folder there is no earlier run to measure a gap from, so nothing is missed. This
  // run leaves the mark the next one starts from.
  EXPECT_TRUE(run_program_at(local_time(2025, 3, 5, 7, 58)).empty()) << "a first start ever";
  EXPECT_TRUE(peer->messages().empty());

  // The gap from 07:58 to 08:40 holds 08:00 only. The runs are dated at that hour, not at the
  // restart.
  Json runs = run_program_at(local_time(2025, 3, 5, 8, 40));
  const std::vector<std::string> at_eight = {
      "PriceExport missed scheduled 08:00 2025-03-05 08:00:00 the program was not running at "
      "08:00",
      "ExportMailer missed scheduled 08:00 2025-03-05 08:00:00 the program was not running at "
      "08:00"};
  EXPECT_EQ(summary(runs), at_eight);
  // Sorted because the order in which the two mails arrive is not part of what is tested.
  std::vector<std::string> subjects = alert_subjects();
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, kFailingSubjects);
  const std::vector<std::string> messages = peer->messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const char* what : {"Экспорт CSV и отправка почты", "Экспорт цен"}) {
    std::string body = std::string("Что: ") + what +
                       "\nКогда: 2025-03-05 08:00:00\nПричина: the program was not running at "
                       "08:00\n";
    // The body travels as base64, so its encoded form is looked for. Encoding the whole text ties
    // the match to the full wording, and a count of one gives each kind its own mail.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&body](const std::string& message) {
                              return message.find(base64::encode_lines(body)) != std::string::npos;
                            }),
              1)
        << body;
  }

  // Still failing after the next restart: 12:00 is recorded, no news to mail.
  runs = run_program_at(local_time(2025, 3, 5, 13, 10));
  std::vector<std::string> expected = {
      "PriceExport missed scheduled 12:00 2025-03-05 12:00:00 the program was not running at "
      "12:00",
      "ExportMailer missed scheduled 12:00 2025-03-05 12:00:00 the program was not running at "
      "12:00"};
  // The 08:00 runs appear once more from the kept journal, behind the newer ones; they are not
  // recorded a second time.
  expected.insert(expected.end(), at_eight.begin(), at_eight.end());
  EXPECT_EQ(summary(runs), expected);
  // The peer keeps the earlier mails, so a total still at two means this run sent none.
  EXPECT_EQ(peer->messages().size(), 2u);
}

TEST_F(MissedHoursTest, AStopAcrossTwoListedHoursRecordsBothAndAlertsOncePerKind) {
  EXPECT_TRUE(run_program_at(local_time(2025, 3, 5, 7, 58)).empty());
  // The single gap from 07:58 to 13:10 holds 08:00 and 12:00, giving two hours times two kinds,
  // four runs.
  Json runs = run_program_at(local_time(2025, 3, 5, 13, 10));
  EXPECT_EQ(summary(runs),
            (std::vector<std::string>{
                "PriceExport missed scheduled 12:00 2025-03-05 12:00:00 the program was not "
                "running at 12:00",
                "ExportMailer missed scheduled 12:00 2025-03-05 12:00:00 the program was not "
                "running at 12:00",
                "PriceExport missed scheduled 08:00 2025-03-05 08:00:00 the program was not "
                "running at 08:00",
                "ExportMailer missed scheduled 08:00 2025-03-05 08:00:00 the program was not "
                "running at 08:00"}));
  std::vector<std::string> subjects = alert_subjects();
  std::sort(subjects.begin(), subjects.end());
  // Four missed runs still bring two mails: a second subject for either kind would make the lists
  // differ.
  EXPECT_EQ(subjects, kFailingSubjects);
  // The capture spans both runs of the program, so the total of two also covers the first start.
  EXPECT_EQ(log.count_containing("[SCHEDULER] Scheduled time missed: "), 2);
}

}  // namespace
}  // namespace veltrin
