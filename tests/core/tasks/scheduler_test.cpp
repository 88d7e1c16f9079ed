/*
 * Drives the scheduler through a replaced clock, so that listed hours, day changes and settings
 * reloads can be tested without real waiting. Most tests set a moment and call run_cycle()
 * directly on the test thread, then read the result from the log, the queue messages or
 * get_status(). The queue is never started, so enqueued tasks stay there and only their names
 * matter. The last test starts the real loop thread to check starting and stopping.
 */
#include "core/tasks/scheduler.h"

#include <gtest/gtest.h>

#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "util/clock.h"

namespace veltrin {
namespace {

using nlohmann::ordered_json;

class NamedTask : public Task {
 public:
  using Task::Task;
  Result<void> execute() override { return {}; }
};

using test::local_time;

// A scheduler over its own settings file, queue (not started) and log.
class SchedulerTest : public ::testing::Test {
 protected:
  // The replaced time lives outside the fixture, so without this reset it would carry over into
  // the next test.
  void TearDown() override { clock::set_now_for_test(std::nullopt); }

  std::unique_ptr<Scheduler> make_scheduler() {
    SchedulerParts parts;
    parts.settings = config;
    parts.make_export_mailer_task = [] { return std::make_shared<NamedTask>("ExportMailer"); };
    parts.make_price_export_task = [] { return std::make_shared<NamedTask>("PriceExport"); };
    parts.logger = log.logger("SCHEDULER");
    return std::make_unique<Scheduler>(queue, std::move(parts));
  }

  void cycle_at(Scheduler& scheduler, clock::TimePoint moment) {
    clock::set_now_for_test(moment);
    scheduler.run_cycle();
  }

  std::vector<std::string> enqueued() const {
    std::vector<std::string> names;
    for (const std::string& message : log.messages("INFO")) {
      // 23 is the length of the prefix "[QUEUE] Task enqueued: ", so substr() leaves just the task
      // name.
      if (message.starts_with("[QUEUE] Task enqueued: ")) names.push_back(message.substr(23));
    }
    return names;
  }

  // Members are built in this order and destroyed in reverse: the temporary working folder must be
  // in place before config opens the relative path "settings.ini", and log must exist before queue
  // asks it for a logger.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> config = std::make_shared<Config>("settings.ini");
  TaskQueue queue{log.logger("QUEUE")};
};

TEST_F(SchedulerTest, AListedHourEnqueuesBothTasksOnceInItsMinuteZero) {
  auto scheduler = make_scheduler();
  EXPECT_TRUE(log.contains("INFO",
                           "[SCHEDULER] Scheduler initialized with schedule hours: [8, "
                           "12, 15, 18, 20]"));
  cycle_at(*scheduler, local_time(2025, 3, 5, 7, 59, 40));
  EXPECT_TRUE(enqueued().empty());
  // Of these three cycles only the first fires: 08:00:40 falls in the same minute, and 08:01:10 is
  // past minute zero.
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 0, 10));
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 0, 40, 250000));
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 1, 10));
  EXPECT_EQ(enqueued(), (std::vector<std::string>{"ExportMailer", "PriceExport"}))
      << "the second cycle of 08:00 enqueues nothing";
  EXPECT_EQ(log.count_containing("Scheduled time reached: 08:00"), 1);
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Scheduled tasks enqueued at 2025-03-05 08:00:10"));

  ordered_json status = scheduler->get_status();
  EXPECT_EQ(status["last_run_time"], "2025-03-05T08:00:10");
  EXPECT_EQ(status["last_run_status"], "tasks_enqueued");
  EXPECT_EQ(status["last_run_tasks"],
            ordered_json({{"export_mailer", "enqueued"}, {"price_export", "enqueued"}}));

  // The guard against firing twice must tell days apart, not just hours. The quarter second also
  // shows that the fraction appears in last_run_time only when it is not zero.
  cycle_at(*scheduler, local_time(2025, 3, 6, 8, 0, 0, 250000));
  EXPECT_EQ(enqueued().size(), 4u) << "the same hour fires again the next day";
  EXPECT_EQ(scheduler->get_status()["last_run_time"], "2025-03-06T08:00:00.250000");
}

TEST_F(SchedulerTest, PriceExportSchedulingCanBeSwitchedOff) {
  config->set("enable_price_export_scheduling", "0");
  auto scheduler = make_scheduler();
  cycle_at(*scheduler, local_time(2025, 3, 5, 12, 0, 5));
  EXPECT_EQ(enqueued(), std::vector<std::string>{"ExportMailer"});
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] PriceExport scheduling disabled by configuration"));
  EXPECT_EQ(scheduler->get_status()["last_run_tasks"]["price_export"], "disabled");
}

TEST_F(SchedulerTest, HoursChangedInTheFileAreTakenUpByTheNextCycle) {
  auto scheduler = make_scheduler();
  // Written through a separate Config object, so the scheduler can learn of it only by reloading
  // the file in its next cycle.
  Config("settings.ini").set("schedule_hours", "9");
  // Half past is not a firing time, so this cycle takes up the new hours without enqueuing
  // anything.
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 30));
  EXPECT_TRUE(log.contains("INFO",
                           "[SCHEDULER] Schedule hours updated from [8, 12, 15, 18, 20] to "
                           "[9]"));
  cycle_at(*scheduler, local_time(2025, 3, 6, 8, 0));
  EXPECT_TRUE(enqueued().empty());
  cycle_at(*scheduler, local_time(2025, 3, 6, 9, 0));
  EXPECT_EQ(enqueued().size(), 2u);
  EXPECT_EQ(scheduler->get_status()["schedule_hours"], ordered_json({9}));
}

TEST_F(SchedulerTest, ASettingsFileThatFailsToLoadKeepsTheHoursAndEnqueuesNothing) {
  auto scheduler = make_scheduler();
  // The key stands before any section header, which makes the file unreadable as INI. The cycle
  // runs at 08:00, a listed hour, so the empty queue shows that a failed load ends the cycle
  // before any task is enqueued.
  test::write_file("settings.ini", "schedule_hours = 9\n[settings]\n");
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 0));
  EXPECT_TRUE(log.contains_prefix("ERROR", "[SCHEDULER] Error in scheduler loop: "));
  EXPECT_TRUE(enqueued().empty());
  EXPECT_EQ(scheduler->get_status()["schedule_hours"], ordered_json({8, 12, 15, 18, 20}));
}

TEST_F(SchedulerTest, TheNextScheduledTimeCrossesDayMonthAndYearEnds) {
  auto scheduler = make_scheduler();
  struct Case {
    clock::TimePoint now;
    const char* next;
  };
  // The default hours end at 20, so a time after that moves to 08:00 of the next day, over a month
  // end for 31 January and a year end for 31 December. At 12:00:10 the 12 o'clock slot has passed
  // and 15:00 is next.
  const Case cases[] = {
      {local_time(2025, 3, 5, 21, 0), "2025-03-06T08:00:00"},
      {local_time(2025, 1, 31, 21, 0), "2025-02-01T08:00:00"},
      {local_time(2024, 12, 31, 22, 30), "2025-01-01T08:00:00"},
      {local_time(2025, 3, 5, 12, 0, 10), "2025-03-05T15:00:00"},
      {local_time(2025, 3, 5, 0, 0), "2025-03-05T08:00:00"},
  };
  for (const Case& c : cases) {
    clock::set_now_for_test(c.now);
    EXPECT_EQ(scheduler->get_status()["next_scheduled_time"], c.next);
  }
  config->set("schedule_hours", "25,8");
  // Loads the new hours. The clock still stands at midnight from the last case, which is not a
  // listed hour, so nothing fires.
  scheduler->run_cycle();
  // By 09:00 the 8 has passed and only 25 is left, which cannot become a time: the status reports
  // null and the error is logged. At 07:00, further down, 8 is still ahead and is returned
  // normally.
  clock::set_now_for_test(local_time(2025, 3, 5, 9, 0));
  EXPECT_TRUE(scheduler->get_status()["next_scheduled_time"].is_null());
  EXPECT_TRUE(log.contains("ERROR",
                           "[SCHEDULER] Error getting next scheduled time: hour must be "
                           "in 0..23, not 25"));
  clock::set_now_for_test(local_time(2025, 3, 5, 7, 0));
  EXPECT_EQ(scheduler->get_status()["next_scheduled_time"], "2025-03-05T08:00:00");
}

TEST_F(SchedulerTest, UpdatingTheHoursKeepsTheValidOnesAndWritesThem) {
  auto scheduler = make_scheduler();
  clock::set_now_for_test(local_time(2025, 3, 5, 10, 0));
  // 25 is dropped with a warning and the rest are kept; at 10:00 the 7 has passed, so the next run
  // is at 19:00 the same day.
  scheduler->update_schedule_hours({7, 25, 19});
  EXPECT_TRUE(log.contains("WARNING", "[SCHEDULER] Invalid hour 25, must be between 0 and 23"));
  EXPECT_TRUE(log.contains("INFO",
                           "[SCHEDULER] Schedule hours updated from [8, 12, 15, 18, 20] "
                           "to: [7, 19]"));
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Next scheduled run: 2025-03-05 19:00:00"));
  // Read through a new Config object, to prove that the hours reached the file and not just
  // memory.
  EXPECT_EQ(Config("settings.ini").get("schedule_hours"), "7,19");

  // With no valid hour left, the previous list stays in force instead of becoming empty.
  scheduler->update_schedule_hours({24, -1});
  EXPECT_TRUE(log.contains("ERROR", "[SCHEDULER] No valid hours provided, schedule not updated"));
  EXPECT_EQ(scheduler->get_status()["schedule_hours"], ordered_json({7, 19}));
}

TEST_F(SchedulerTest, StartAndStopRunTheLoopThreadOnce) {
  auto scheduler = make_scheduler();
  // Stopping a scheduler that was never started counts as success and only warns, just as a second
  // start does below.
  EXPECT_TRUE(scheduler->stop());
  EXPECT_TRUE(log.contains("WARNING", "[SCHEDULER] Scheduler is not running"));
  EXPECT_TRUE(scheduler->start());
  EXPECT_TRUE(scheduler->start());
  EXPECT_TRUE(log.contains("WARNING", "[SCHEDULER] Scheduler is already running"));
  ordered_json status = scheduler->get_status();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["thread_alive"], true);
  EXPECT_EQ(status["current_config"], ordered_json({{"schedule_hours", {8, 12, 15, 18, 20}},
                                                    {"auto_update_sql", true},
                                                    {"compress_attachments", false}}));
  // The loop waits 30 s between cycles; stop wakes it at once.
  EXPECT_TRUE(scheduler->stop());
  EXPECT_FALSE(scheduler->is_running());
  EXPECT_EQ(scheduler->get_status()["thread_alive"], false);
  for (const char* line : {"[SCHEDULER] Scheduler started", "[SCHEDULER] Scheduler loop started",
                           "[SCHEDULER] Scheduler loop stopped", "[SCHEDULER] Scheduler stopped"}) {
    EXPECT_TRUE(log.contains("INFO", line)) << line;
  }
  // The second start() must not have launched another loop thread.
  EXPECT_EQ(log.count_containing("Scheduler loop started"), 1);
}

}  // namespace
}  // namespace veltrin
