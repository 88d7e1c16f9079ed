/*
 * Steps a Scheduler through faked moments and checks what it enqueues, logs, reports as missed and
 * leaves on disk. Most tests set the clock and call run_cycle on their own thread, so each moment
 * is exact. The queue is never started: a task stays where it was put, and the queue's captured
 * "Task enqueued" lines are the evidence that a cycle fired. Schedulers made within one test share
 * the settings, queue, log and missed list, so counts add up across them. The settings and
 * heartbeat files have relative names and lie in a temporary working folder.
 */
#include "core/tasks/scheduler.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "util/clock.h"
#include "util/environment.h"
#include "util/files.h"

namespace veltrin {
namespace {

using nlohmann::ordered_json;

// A task that matters only for its name, which the queue logs on enqueue. With no worker running,
// its execute is not reached in these tests.
class NamedTask : public Task {
 public:
  using Task::Task;
  Result<void> execute() override { return {}; }
};

using test::local_time;

// A scheduler over its own settings file, queue (not started) and log.
class SchedulerTest : public ::testing::Test {
 protected:
  // The faked time is set through a free function and so outlives the fixture. Without this reset
  // the next test would begin at the last moment of this one.
  void TearDown() override { clock::set_now_for_test(std::nullopt); }

  // Gives a new scheduler on each call, with no memory of earlier cycles, over the fixture's
  // shared settings and queue. A test can therefore call config->set and have a scheduler it
  // already holds see the change.
  std::unique_ptr<Scheduler> make_scheduler() {
    SchedulerParts parts;
    parts.settings = config;
    // The scheduler gets factories rather than tasks, as each firing needs fresh ones. The names
    // given here are the ones enqueued() later finds in the log.
    parts.make_export_mailer_task = [] { return std::make_shared<NamedTask>("ExportMailer"); };
    parts.make_price_export_task = [] { return std::make_shared<NamedTask>("PriceExport"); };
    parts.logger = log.logger("SCHEDULER");
    auto scheduler = std::make_unique<Scheduler>(queue, std::move(parts));
    // The listener holds a pointer to the fixture. That works because the schedulers are locals of
    // the test bodies and are gone before the fixture is.
    scheduler->add_missed_listener([this](const MissedHour& hour) { missed.push_back(hour); });
    return scheduler;
  }

  // A scheduler of a program that keeps its heartbeat in the test's folder.
  std::unique_ptr<Scheduler> make_scheduler_with_heartbeat() {
    auto scheduler = make_scheduler();
    // The heartbeat is set before the first cycle, since that cycle is the one that compares the
    // file with the current time.
    scheduler->keep_heartbeat("journal.db.heartbeat");
    return scheduler;
  }

  // The listed hours told as missed: their local times and reasons.
  std::vector<std::string> missed_hours() const {
    std::vector<std::string> hours;
    for (const MissedHour& hour : missed)
      hours.push_back(clock::format_local(hour.at, "%Y-%m-%d %H:%M:%S") + " " + hour.reason);
    return hours;
  }

  // The clock is set before the cycle that reads it, and it stays at that moment afterwards, so a
  // following get_status is answered for the same time.
  void cycle_at(Scheduler& scheduler, clock::TimePoint moment) {
    clock::set_now_for_test(moment);
    scheduler.run_cycle();
  }

  // Names of everything enqueued since the test began, oldest first. The log is not emptied
  // between cycles, so callers compare running totals or take a difference.
  std::vector<std::string> enqueued() const {
    std::vector<std::string> names;
    for (const std::string& message : log.messages("INFO")) {
      // The prefix is 23 characters long, so substr(23) leaves just the task's name.
      if (message.starts_with("[QUEUE] Task enqueued: ")) names.push_back(message.substr(23));
    }
    return names;
  }

  // Members are built in this order: the folder must exist before Config opens settings.ini by its
  // relative name, and the log before the queue asks it for a logger.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> config = std::make_shared<Config>("settings.ini");
  TaskQueue queue{log.logger("QUEUE")};
  std::vector<MissedHour> missed;
};

TEST_F(SchedulerTest, AListedHourEnqueuesBothTasksOnceInItsMinuteZero) {
  auto scheduler = make_scheduler();
  EXPECT_TRUE(log.contains("INFO",
                           "[SCHEDULER] Scheduler initialized with schedule hours: [8, "
                           "12, 15, 18, 20]"));
  // Twenty seconds before the hour nothing may fire yet. This cycle also gives the scheduler an
  // earlier moment to compare with.
  cycle_at(*scheduler, local_time(2025, 3, 5, 7, 59, 40));
  EXPECT_TRUE(enqueued().empty());
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 0, 10));
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 0, 40, 250000));
  // One minute past, 08:00 has been served, so this cycle must not take it for an hour that was
  // passed unseen.
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 1, 10));
  EXPECT_EQ(enqueued(), (std::vector<std::string>{"ExportMailer", "PriceExport"}))
      << "the second cycle of 08:00 enqueues nothing";
  EXPECT_EQ(log.count_containing("Scheduled time reached: 08:00"), 1);
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Scheduled tasks enqueued at 2025-03-05 08:00:10"));

  ordered_json status = scheduler->get_status();
  // The time of the cycle that fired, not the listed hour. The fraction is left out when it is
  // zero; the 250000 microseconds further down appear as .250000.
  EXPECT_EQ(status["last_run_time"], "2025-03-05T08:00:10");
  EXPECT_EQ(status["last_run_status"], "tasks_enqueued");
  EXPECT_EQ(status["last_run_tasks"],
            ordered_json({{"export_mailer", "enqueued"}, {"price_export", "enqueued"}}));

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
  // The status keeps an entry for the task that was switched off and says "disabled", so a reader
  // can tell this from a failure.
  EXPECT_EQ(scheduler->get_status()["last_run_tasks"]["price_export"], "disabled");
}

TEST_F(SchedulerTest, HoursChangedInTheFileAreTakenUpByTheNextCycle) {
  auto scheduler = make_scheduler();
  // A second Config object writes the file, so the scheduler's own copy knows nothing of the
  // change until a cycle reads the file again.
  Config("settings.ini").set("schedule_hours", "9");
  cycle_at(*scheduler, local_time(2025, 3, 5, 8, 30));
  EXPECT_TRUE(log.contains("INFO",
                           "[SCHEDULER] Schedule hours updated from [8, 12, 15, 18, 20] to "
                           "[9]"));
  // 08:00 was in the old list and is not in the new one; an enqueue here would mean the old hours
  // still counted.
  cycle_at(*scheduler, local_time(2025, 3, 6, 8, 0));
  EXPECT_TRUE(enqueued().empty());
  cycle_at(*scheduler, local_time(2025, 3, 6, 9, 0));
  EXPECT_EQ(enqueued().size(), 2u);
  EXPECT_EQ(scheduler->get_status()["schedule_hours"], ordered_json({9}));
}

TEST_F(SchedulerTest, ASettingsFileThatFailsToLoadKeepsTheHoursAndEnqueuesNothing) {
  auto scheduler = make_scheduler();
  // The key stands before any section header, which makes the load fail. The value 9 differs from
  // the current hours, so a half-applied load would show in the status.
  test::write_file("settings.ini", "schedule_hours = 9\n[settings]\n");
  // 08:00 is in the hours that are kept, so both tasks would be enqueued if the cycle went on
  // after the failed load.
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
  // After 20:00, the last listed hour, the answer is the first hour of the next day, with month
  // and year carried over. At 12:00:10 the hour 12 has already begun, so 15 comes next; at
  // midnight it is 08:00 of the same day.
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
  // The changed list takes effect in a cycle, so one is run before the status is asked for again.
  scheduler->run_cycle();
  // At 09:00 today's 8 is past and the search comes upon 25, which is no hour: the status gives
  // null and the reason is logged, rather than an exception reaching the caller.
  clock::set_now_for_test(local_time(2025, 3, 5, 9, 0));
  EXPECT_TRUE(scheduler->get_status()["next_scheduled_time"].is_null());
  EXPECT_TRUE(log.contains("ERROR",
                           "[SCHEDULER] Error getting next scheduled time: hour must be "
                           "in 0..23, not 25"));
  // With the same list at 07:00, 8 is still ahead and is given in spite of the 25.
  clock::set_now_for_test(local_time(2025, 3, 5, 7, 0));
  EXPECT_EQ(scheduler->get_status()["next_scheduled_time"], "2025-03-05T08:00:00");
}

TEST_F(SchedulerTest, UpdatingTheHoursKeepsTheValidOnesAndWritesThem) {
  auto scheduler = make_scheduler();
  clock::set_now_for_test(local_time(2025, 3, 5, 10, 0));
  // 25 is dropped with a warning and 7 and 19 are kept. At 10:00 the 7 is already past, so the
  // next run is 19:00 the same day.
  scheduler->update_schedule_hours({7, 25, 19});
  EXPECT_TRUE(log.contains("WARNING", "[SCHEDULER] Invalid hour 25, must be between 0 and 23"));
  EXPECT_TRUE(log.contains("INFO",
                           "[SCHEDULER] Schedule hours updated from [8, 12, 15, 18, 20] "
                           "to: [7, 19]"));
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Next scheduled run: 2025-03-05 19:00:00"));
  // Read through a new Config, which shows that the hours reached the file and not just the shared
  // object.
  EXPECT_EQ(Config("settings.ini").get("schedule_hours"), "7,19");

  // Both values are out of range, so nothing would remain. The earlier hours stay in force, since
  // an empty schedule would never fire.
  scheduler->update_schedule_hours({24, -1});
  EXPECT_TRUE(log.contains("ERROR", "[SCHEDULER] No valid hours provided, schedule not updated"));
  EXPECT_EQ(scheduler->get_status()["schedule_hours"], ordered_json({7, 19}));
}

TEST_F(SchedulerTest, StartAndStopRunTheLoopThreadOnce) {
  auto scheduler = make_scheduler();
  // Stopping a scheduler that was not started counts as success with a warning, and so does
  // starting a running one. Callers need not check first.
  EXPECT_TRUE(scheduler->stop());
  EXPECT_TRUE(log.contains("WARNING", "[SCHEDULER] Scheduler is not running"));
  EXPECT_TRUE(scheduler->start());
  EXPECT_TRUE(scheduler->start());
  EXPECT_TRUE(log.contains("WARNING", "[SCHEDULER] Scheduler is already running"));
  // The clock is not faked in this test, so whether the loop enqueues depends on the time of day.
  // The checks look only at the thread's state, the settings and the log's start and stop lines.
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
  // Two calls to start but one loop line: the second call made no further thread.
  EXPECT_EQ(log.count_containing("Scheduler loop started"), 1);
}

// A cycle that stalls across minute 0 (or a clock that jumps over it): the
// hour runs once, as soon as a cycle sees it, and never again in that hour.
TEST_F(SchedulerTest, AMinuteZeroNoCycleSawRunsOnceWhenTheHourIsSeen) {
  auto scheduler = make_scheduler();
  // One step of the timeline. The count is the total since the test began, not what the step
  // added.
  struct Cycle {
    clock::TimePoint at;
    std::size_t enqueued_after;
  };
  // The cycle before 08:01:10 was at 07:59:40, so 08:00 lies between them and fires late, taking
  // the total to 2. The next two cycles find it served, and 9 is not listed. From 11:59:45 to
  // 12:37:00 the same happens for 12:00, giving 4.
  const Cycle cycles[] = {
      {local_time(2025, 3, 5, 7, 59, 40), 0}, {local_time(2025, 3, 5, 8, 1, 10), 2},
      {local_time(2025, 3, 5, 8, 1, 40), 2},  {local_time(2025, 3, 5, 8, 59, 50), 2},
      {local_time(2025, 3, 5, 9, 0, 10), 2},  {local_time(2025, 3, 5, 11, 59, 45), 2},
      {local_time(2025, 3, 5, 12, 37, 0), 4}, {local_time(2025, 3, 5, 12, 37, 30), 4},
  };
  for (const Cycle& cycle : cycles) {
    cycle_at(*scheduler, cycle.at);
    EXPECT_EQ(enqueued().size(), cycle.enqueued_after)
        << clock::format_local(cycle.at, "after the cycle at %H:%M:%S");
  }
  EXPECT_EQ(enqueued(), (std::vector<std::string>{"ExportMailer", "PriceExport", "ExportMailer",
                                                  "PriceExport"}));
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Scheduled time reached: 08:00 (seen at 08:01)"));
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Scheduled time reached: 12:00 (seen at 12:37)"));
  EXPECT_EQ(log.count_containing("Scheduled time reached"), 2);
  // A late run is recorded under the time it really ran, 12:37, while the log line names both that
  // and the listed 12:00.
  EXPECT_EQ(scheduler->get_status()["last_run_time"], "2025-03-05T12:37:00");
  EXPECT_TRUE(missed.empty()) << "each hour was served within itself";
}

// Only a scheduler that ran before minute 0 serves an hour late: one started
// later in the hour, or an hour listed only after its minute 0, is not run.
TEST_F(SchedulerTest, AnHourIsNotRunLateByASchedulerThatWasNotRunningThroughItsMinuteZero) {
  auto started_late = make_scheduler();
  cycle_at(*started_late, local_time(2025, 3, 5, 8, 20));
  // The first cycle has no earlier one to compare with, and for this second one the earlier cycle
  // was at 08:20, already past minute 0. Neither may run 08:00.
  cycle_at(*started_late, local_time(2025, 3, 5, 8, 20, 30));
  EXPECT_TRUE(enqueued().empty());

  config->set("schedule_hours", "12");
  auto listed_later = make_scheduler();
  cycle_at(*listed_later, local_time(2025, 3, 5, 7, 59, 40));
  // Hour 8 joins the list between the two cycles. The scheduler did run through 08:00, but 8 was
  // not yet listed then, so being awake is not enough.
  config->set("schedule_hours", "8,12");
  cycle_at(*listed_later, local_time(2025, 3, 5, 8, 5));
  EXPECT_TRUE(enqueued().empty()) << "8 was not listed at 08:00";
  EXPECT_EQ(log.count_containing("Scheduled time reached"), 0);

  // A start stops a restarted scheduler from taking the time it was stopped
  // for time it ran through.
  auto restarted = make_scheduler();
  cycle_at(*restarted, local_time(2025, 3, 5, 11, 59, 40));
  clock::set_now_for_test(local_time(2025, 3, 5, 12, 10));
  // Start drops the memory of the 11:59:40 cycle. Were it kept, 12:00 would lie between two cycles
  // and run late at 12:10.
  ASSERT_TRUE(restarted->start());
  ASSERT_TRUE(restarted->stop());
  cycle_at(*restarted, local_time(2025, 3, 5, 12, 10, 20));
  EXPECT_TRUE(enqueued().empty());
}

// The computer asleep across whole hours: the hour it wakes in runs late,
// the listed hours that ended meanwhile are told as missed, not run.
TEST_F(SchedulerTest, ListedHoursThatEndedBetweenTwoCyclesAreToldAsMissed) {
  auto scheduler = make_scheduler();
  cycle_at(*scheduler, local_time(2025, 3, 5, 7, 59, 40));
  // Of the listed hours passed since 07:59:40, 8 and 12 are over and are only reported, while 15
  // is still the current hour at 15:20 and is run.
  cycle_at(*scheduler, local_time(2025, 3, 5, 15, 20));
  EXPECT_EQ(enqueued(), (std::vector<std::string>{"ExportMailer", "PriceExport"}));
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Scheduled time reached: 15:00 (seen at 15:20)"));
  const std::string gap = " (no cycle from 2025-03-05 07:59:40 to 2025-03-05 15:20:00)";
  EXPECT_EQ(missed_hours(), (std::vector<std::string>{
                                "2025-03-05 08:00:00 the scheduler did not run at 08:00" + gap,
                                "2025-03-05 12:00:00 the scheduler did not run at 12:00" + gap}));
  ASSERT_EQ(missed.size(), 2u);
  // A missed hour carries what a record of the run would need: the label of the schedule that
  // should have started it, and the tasks that would have been enqueued.
  EXPECT_EQ(missed[0].started_by, "scheduled 08:00");
  EXPECT_EQ(missed[0].kinds, (std::vector<std::string>{"ExportMailer", "PriceExport"}));
  EXPECT_TRUE(log.contains(
      "WARNING", "[SCHEDULER] Scheduled time missed: the scheduler did not run at 12:00" + gap));
}

// The heartbeat of one run is what the next start compares with: the hours
// between are missed, the hour in the start's own minute runs.
TEST_F(SchedulerTest, ARestartTellsTheListedHoursThatPassedWhileTheProgramWasStopped) {
  // One stop and restart: the last cycle before the stop, the first after it, and what that first
  // cycle reports and enqueues.
  struct Case {
    const char* name;
    clock::TimePoint last_cycle;
    clock::TimePoint start;
    bool price_export_scheduled;
    std::vector<std::string> missed;
    std::size_t enqueued;
  };
  // A restart does not run an hour late as a continuing scheduler would: a start at 08:01:00
  // reports 08:00 as missed, while one at 08:00:40 still runs it. The reason names the date when
  // the hour belongs to an earlier day than the start. A last cycle at 08:00:05 had already served
  // 08:00, so nothing is missed.
  const Case cases[] = {
      {"stopped across 08:00",
       local_time(2025, 3, 5, 7, 58),
       local_time(2025, 3, 5, 8, 40),
       true,
       {"2025-03-05 08:00:00 the program was not running at 08:00"},
       0},
      {"stopped across 08:00 and 12:00",
       local_time(2025, 3, 5, 7, 58),
       local_time(2025, 3, 5, 13, 10),
       false,
       {"2025-03-05 08:00:00 the program was not running at 08:00",
        "2025-03-05 12:00:00 the program was not running at 12:00"},
       0},
      {"started in minute 0",
       local_time(2025, 3, 5, 7, 58),
       local_time(2025, 3, 5, 8, 0, 40),
       true,
       {},
       2},
      {"started a minute late",
       local_time(2025, 3, 5, 7, 59, 50),
       local_time(2025, 3, 5, 8, 1, 0),
       true,
       {"2025-03-05 08:00:00 the program was not running at 08:00"},
       0},
      {"stopped overnight",
       local_time(2025, 3, 4, 19, 30),
       local_time(2025, 3, 5, 9, 0, 5),
       true,
       {"2025-03-04 20:00:00 the program was not running at 20:00 on 2025-03-04",
        "2025-03-05 08:00:00 the program was not running at 08:00"},
       0},
      {"stopped right after a served hour",
       local_time(2025, 3, 5, 8, 0, 5),
       local_time(2025, 3, 5, 8, 30),
       true,
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file left by the previous case would otherwise be compared with this case's last cycle
    // and could report hours of its own.
    std::filesystem::remove("journal.db.heartbeat");
    config->set("enable_price_export_scheduling", c.price_export_scheduled ? "1" : "0");
    missed.clear();
    {
      // This scheduler is destroyed at the end of the block, as when a program ends. What the next
      // one knows of it comes from the heartbeat file alone.
      auto before = make_scheduler_with_heartbeat();
      cycle_at(*before, c.last_cycle);
    }
    EXPECT_TRUE(missed.empty());
    // Counted here because the earlier cases, and in the last case the cycle before the stop, have
    // already added to the log.
    std::size_t enqueued_before = enqueued().size();
    auto after = make_scheduler_with_heartbeat();
    cycle_at(*after, c.start);
    EXPECT_EQ(missed_hours(), c.missed);
    EXPECT_EQ(enqueued().size() - enqueued_before, c.enqueued);
    for (const MissedHour& hour : missed) {
      // The tasks named follow the settings in force: with price export switched off, the missed
      // hour lists the mailer alone.
      EXPECT_EQ(hour.kinds, c.price_export_scheduled
                                ? (std::vector<std::string>{"ExportMailer", "PriceExport"})
                                : std::vector<std::string>{"ExportMailer"});
    }
    // The start's own cycle is the new heartbeat: a second restart finds nothing new.
    missed.clear();
    auto again = make_scheduler_with_heartbeat();
    // After the start at 08:00:40 this cycle falls at 08:01:00. The heartbeat is already past
    // 08:00, so that hour is not reported.
    cycle_at(*again, c.start + std::chrono::seconds(20));
    EXPECT_TRUE(missed.empty());
  }
}

TEST_F(SchedulerTest, AFirstStartOrAnUnreadableHeartbeatTellsNothing) {
  auto first = make_scheduler_with_heartbeat();
  // 08:00 and 12:00 of this day are past, but without a heartbeat nothing shows that the program
  // was ever meant to run then.
  cycle_at(*first, local_time(2025, 3, 5, 13, 10));
  EXPECT_TRUE(missed.empty());
  EXPECT_TRUE(std::filesystem::exists("journal.db.heartbeat"));

  test::write_file("journal.db.heartbeat", "not a time\n");
  auto after_damage = make_scheduler_with_heartbeat();
  // An unreadable heartbeat is treated like an absent one, except that a warning says so; the
  // cycle still runs to its end.
  cycle_at(*after_damage, local_time(2025, 3, 5, 16, 10));
  EXPECT_TRUE(missed.empty());
  EXPECT_TRUE(log.contains_prefix("WARNING",
                                  "[SCHEDULER] The scheduler's heartbeat cannot be "
                                  "read (journal.db.heartbeat does not hold a time)"));
  // That cycle wrote a sound heartbeat again.
  auto later = make_scheduler_with_heartbeat();
  cycle_at(*later, local_time(2025, 3, 5, 18, 10));
  // 15:00 is not in the list, which shows that the comparison began at the 16:10 heartbeat and not
  // at the 13:10 one.
  EXPECT_EQ(missed_hours(),
            std::vector<std::string>{"2025-03-05 18:00:00 the program was not running at 18:00"});
}

// A copy started after weeks records the last 7 days, not every hour since.
TEST_F(SchedulerTest, MissedHoursAreToldForTheLastSevenDaysAtMost) {
  {
    auto before = make_scheduler_with_heartbeat();
    cycle_at(*before, local_time(2025, 3, 1, 7, 58));
  }
  auto after = make_scheduler_with_heartbeat();
  // The window opens exactly seven days earlier, at 08:40 on the 4th, so 08:00 of that day falls
  // just outside it.
  cycle_at(*after, local_time(2025, 3, 11, 8, 40));
  // From 2025-03-04 08:40: 12, 15, 18 and 20 that day, five a day for six
  // days, and 08:00 of the start's day.
  ASSERT_EQ(missed.size(), 4u + 6 * 5 + 1);
  EXPECT_EQ(missed_hours().front(),
            "2025-03-04 12:00:00 the program was not running at 12:00 on 2025-03-04");
  EXPECT_EQ(missed_hours().back(), "2025-03-11 08:00:00 the program was not running at 08:00");
  EXPECT_TRUE(log.contains("WARNING",
                           "[SCHEDULER] The scheduler last looked at the clock at 2025-03-01 "
                           "07:58:00, more than 7 days ago: only the listed hours of the last 7 "
                           "days are recorded as missed"));
}

TEST_F(SchedulerTest, AHeartbeatThatCannotBeWrittenIsLoggedOnceAndAgainWhenItIs) {
  // A directory under the heartbeat's name makes the write fail without changing any permissions.
  std::filesystem::create_directory("journal.db.heartbeat");
  auto scheduler = make_scheduler_with_heartbeat();
  // Two failing cycles give one log line. With a cycle every 30 s, a lasting fault would otherwise
  // fill the log.
  for (int second : {0, 30}) cycle_at(*scheduler, local_time(2025, 3, 5, 9, 10, second));
  EXPECT_EQ(log.count_containing("The scheduler's heartbeat cannot be written"), 1);
  std::filesystem::remove("journal.db.heartbeat");
  cycle_at(*scheduler, local_time(2025, 3, 5, 9, 11));
  EXPECT_TRUE(log.contains("INFO",
                           "[SCHEDULER] The scheduler's heartbeat is written again: "
                           "journal.db.heartbeat"));
  // A separate Heartbeat reads the file back and finds the time of the last cycle, the first that
  // could write.
  EXPECT_EQ(Heartbeat("journal.db.heartbeat").read().value(), local_time(2025, 3, 5, 9, 11));
}

// Local time with Central European daylight saving, for the test's length.
class CentralEuropeanTime {
 public:
  // The old value is saved in the initializer, before the body overwrites it, so that the
  // destructor can put it back.
  CentralEuropeanTime() : before_(environment::get_variable("TZ")) {
    // A POSIX rule: one hour ahead of UTC in winter and two in summer, changing on the last
    // Sundays of March and October, in October at 03:00 summer time.
    environment::set_variable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // The C library keeps the zone it has read; tzset makes it look at TZ again.
    tzset();
  }
  ~CentralEuropeanTime() {
    environment::set_variable("TZ", before_.value_or("UTC"));
    tzset();
  }

 private:
  std::optional<std::string> before_;
};

// A moment of 2025 in UTC. Local time cannot name these moments clearly, as 02:00 comes twice on
// the October night.
clock::TimePoint utc(int month, int day, int hour, int minute, int second = 0) {
  return std::chrono::sys_days(std::chrono::year(2025) / month / day) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The clock passes 02:00 twice when daylight saving ends and skips it when
// it begins: served each time it is passed, late too, and never missed when
// skipped.
TEST_F(SchedulerTest, DaylightSavingHoursAreServedEachTimeTheClockPassesThem) {
#ifdef _WIN32
  GTEST_SKIP() << "the C runtime on Windows reads no daylight-saving rule from TZ";
#endif
  // Must come before the first cycle, because the scheduler turns each moment into local time as
  // it runs.
  CentralEuropeanTime zone;
  config->set("schedule_hours", "2");
  auto scheduler = make_scheduler();
  cycle_at(*scheduler, utc(10, 25, 23, 59, 40));  // 01:59:40 summer time
  cycle_at(*scheduler, utc(10, 26, 0, 0, 10));    // 02:00:10 summer time
  cycle_at(*scheduler, utc(10, 26, 0, 59, 40));   // 02:59:40 summer time
  // 01:00 UTC is the second 02:00 of the night and lies between this cycle and the last. It runs
  // late although a 02:00 was served an hour before, so served hours are told apart by moment, not
  // by their number on the clock.
  cycle_at(*scheduler, utc(10, 26, 1, 1, 10));    // 02:01:10 winter time, the cycle stalled
  cycle_at(*scheduler, utc(10, 26, 1, 30));       // 02:30:00 winter time
  // Two firings of two tasks; the cycle at 02:30 winter time adds none.
  EXPECT_EQ(enqueued().size(), 4u);
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Scheduled time reached: 02:00"));
  EXPECT_TRUE(log.contains("INFO", "[SCHEDULER] Scheduled time reached: 02:00 (seen at 02:01)"));

  // A new scheduler, because the March moments lie before the October ones the first has already
  // seen.
  auto spring = make_scheduler();
  cycle_at(*spring, utc(3, 30, 0, 59, 40));  // 01:59:40 winter time
  // The clock goes from 01:59:59 straight to 03:00:00. No moment is 02:00 on that day, so there is
  // nothing to run and nothing to report.
  cycle_at(*spring, utc(3, 30, 1, 0, 10));   // 03:00:10 summer time: 02:00 never came
  EXPECT_EQ(enqueued().size(), 4u);
  EXPECT_TRUE(missed.empty());
}

}  // namespace
}  // namespace veltrin
