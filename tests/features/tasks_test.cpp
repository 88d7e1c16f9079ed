/*
 * Runs the price export, mailer and custom tasks and checks what each leaves behind: its result or
 * error message, its figures and its log lines. The export tests fix the clock, seed priced days
 * into the sandbox database, point `api_url` at a path of a local test server whose answer the
 * path selects, and then execute the task. The server's recorded bodies show how often a batch was
 * really posted. Two tests hand their tasks to a TaskQueue instead, to see how a run ends on
 * shutdown and that one failing task does not stop the next.
 */
#include "features/tasks.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tasks/task_queue.h"
#include "features/price_export_fixture.h"
#include "support/log_capture.h"
#include "support/socket_calls.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using test::local_time;

// Splits the outcome of a run in two: run_year() returns the task, for its messages and figures,
// and leaves in `succeeded` whether execute() returned success.
class PriceExportTaskTest : public test::PriceExportFixture {
 protected:
  // Runs a task over 366 days from 15.03.2025 with data on the first `with_data` days.
  std::shared_ptr<PriceExportTask> run_year(int with_data) {
    // Both ends of the range count: 15.03.2025 to 15.03.2026 is 365 days plus one, hence 366. The
    // clock and the months have to be set before the task runs, since they decide which days it
    // asks for.
    clock::set_now_for_test(local_time(2025, 3, 15, 10, 0));
    config->set("months", "12");
    if (with_data > 0) seed_days("2025-03-15", with_data);
    auto task = std::make_shared<PriceExportTask>(environment(), log().logger("VELTRIN"));
    succeeded = task->execute().ok();
    return task;
  }

  // Holds the outcome of the latest run_year(), so it has to be read before the next call
  // overwrites it.
  bool succeeded = false;
};

TEST_F(PriceExportTaskTest, TheShareOfDaysDecidesFromEightyPercentOn) {
  struct Case {
    int with_data;
    bool success;
    std::string message;
  };
  // The zero case stays last because the checks after the loop look for its error lines in the log
  // that the last round leaves.
  const Case cases[] = {
      {293, true, "PriceExport completed successfully: 293/366 days"},
      {292, false, "PriceExport had low success rate: 292/366 days"},
      {0, false, "PriceExport failed: no days processed successfully"},
  };
  for (const Case& c : cases) {
    // GoogleTest calls SetUp() once before the test body, so the later rounds have to call it
    // themselves to start from a fresh fixture.
    SetUp();
    // Clears the rates first, so that `with_data` alone decides how many days are found; for 0
    // run_year() seeds nothing.
    test::RawSqlite("pms.db").exec("DELETE FROM pms_rates");
    fresh_log();
    auto task = run_year(c.with_data);
    EXPECT_EQ(succeeded, c.success) << c.message;
    if (c.success) {
      EXPECT_EQ(task->result(), nlohmann::ordered_json(c.message));
      // The outcome is logged under both components. 73 failed days are the 366 less the 293 good
      // ones; the match is on a prefix because further figures follow them.
      for (const char* component : {"VELTRIN", "PRICE"}) {
        EXPECT_TRUE(log().contains_prefix(
            "INFO", std::string("[") + component +
                        "] PriceExport task completed successfully: {'total_days': 366, "
                        "'successful_days': 293, 'failed_days': 73, "))
            << component;
      }
    } else {
      EXPECT_EQ(task->error_message(), c.message);
    }
  }
  EXPECT_TRUE(log().contains("ERROR",
                             "[VELTRIN] PriceExport task failed: no days processed "
                             "successfully"));
  EXPECT_TRUE(log().contains("ERROR",
                             "[PRICE] PriceExport task failed: no days processed "
                             "successfully"));
}

TEST_F(PriceExportTaskTest, ASingleGoodDaySucceedsAndAnUnreachableDatabaseFails) {
  clock::set_now_for_test(local_time(2025, 2, 24, 10, 0));
  // Zero months still leaves the current day, so the run covers one day and reports 1/1.
  config->set("months", "0");
  seed_days("2025-02-24", 1);
  auto one_day = std::make_shared<PriceExportTask>(environment(), log().logger("VELTRIN"));
  EXPECT_TRUE(one_day->execute());
  EXPECT_EQ(one_day->result(),
            nlohmann::ordered_json("PriceExport completed successfully: 1/1 days"));

  // A refused login is not reported as a case of its own in the error message: it comes out as no
  // day processed, the same as an empty database.
  config->set("oracleconnectstring", "veltrin/wrong@sandbox:pms.db");
  auto unreachable = std::make_shared<PriceExportTask>(environment(), log().logger("VELTRIN"));
  EXPECT_FALSE(unreachable->execute());
  EXPECT_EQ(unreachable->error_message(), "PriceExport failed: no days processed successfully");
}

// Batches hold 30 days, so 366 days make 12 full batches and one of 6, 13 in all. Prices are found
// for all the days here, so a failure can come from the posting alone.
TEST_F(PriceExportTaskTest, RefusedOrLostBatchesFailTheTask) {
  config->set("api_url", api_url("500"));
  auto task = run_year(366);
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(task->error_message(),
            "PriceExport failed: 13 of 13 batches were not accepted by the API");
  // Status 500 is not tried again: 13 batches give 13 attempts and no retried batch, unlike the
  // 503 that is posted five times in a later test.
  EXPECT_EQ(task->figures(),
            nlohmann::ordered_json::parse(
                R"({"days": 366, "days_accepted": 0, "days_failed": 366, "batches_posted": 13,)"
                R"( "batches_accepted": 0, "batches_not_accepted": 13, "post_attempts": 13,)"
                R"( "batches_retried": 0})"));
  EXPECT_TRUE(log().contains("ERROR",
                             "[VELTRIN] PriceExport task failed: 13 of 13 batches were "
                             "not accepted by the API"));

  // Starts over with a server path that resets the first five connections. They use up the five
  // attempts of one batch, and the batches after it are accepted.
  SetUp();
  config->set("api_url", api_url("first/5/reset/task"));
  task = run_year(366);
  EXPECT_FALSE(succeeded) << "one batch lost in transit on all its five attempts";
  EXPECT_EQ(task->error_message(),
            "PriceExport failed: 1 of 13 batches were not accepted by the API");
  EXPECT_EQ(task->figures()["days"], 366);
  EXPECT_EQ(task->figures()["batches_posted"], 13);
  EXPECT_EQ(task->figures()["batches_accepted"], 12);
  // Five attempts for the lost batch plus one for each of the other 12 make 17.
  EXPECT_EQ(task->figures()["post_attempts"], 17);
  EXPECT_EQ(task->figures()["batches_retried"], 1);

  // The counter-check: the same 366 days succeed when the API accepts them, so the two failures
  // above were due to the answers. The returned task is not needed, as `succeeded` tells the
  // outcome.
  SetUp();
  config->set("api_url", api_url("200"));
  run_year(366);
  EXPECT_TRUE(succeeded);
}

TEST_F(PriceExportTaskTest, ABusyAnswerWithRetryAfterThenAcceptedSucceedsCountingEachAttempt) {
  clock::set_now_for_test(local_time(2025, 2, 24, 10, 0));
  seed_days("2025-02-24", 1);
  config->set("api_url", api_url("first/1/429/busy-then-ok?retry_after=1"));
  auto task = std::make_shared<PriceExportTask>(environment(), log().logger("VELTRIN"));
  // The steady clock is not touched by set_now_for_test(), so it measures the real wait between
  // the two posts.
  auto began = std::chrono::steady_clock::now();
  Result<void> run = task->execute();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1s) << "the server's second was waited";
  ASSERT_TRUE(run) << run.reason();
  EXPECT_EQ(task->result(), nlohmann::ordered_json("PriceExport completed successfully: 1/1 days"));
  // The day and the batch count once although the batch was posted twice; the repeat shows in
  // `post_attempts` and `batches_retried`.
  EXPECT_EQ(task->figures(),
            nlohmann::ordered_json::parse(
                R"({"days": 1, "days_accepted": 1, "days_failed": 0, "batches_posted": 1,)"
                R"( "batches_accepted": 1, "batches_not_accepted": 0, "post_attempts": 2,)"
                R"( "batches_retried": 1})"));
  // Has to be an ASSERT, because the next line reads both elements and would go past the end if
  // one body were missing.
  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(bodies()[0], bodies()[1]) << "the same body, byte for byte";
  EXPECT_TRUE(log().contains("WARNING",
                             "[PRICE] Batch 1 (1 dates (24.02.2025 to 24.02.2025)) attempt 1 of 5 "
                             "failed: HTTP status 429: answer 429; posting again in 1 s "
                             "(Retry-After)"));
  EXPECT_TRUE(log().contains(
      "INFO", "[PRICE] Batch 1 (1 dates (24.02.2025 to 24.02.2025)) accepted on attempt 2 of 5"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Post attempts: 2"));
  // A batch that is accepted on a later attempt leaves no error in the count.
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batch errors: 0"));
}

TEST_F(PriceExportTaskTest, AServiceThatStaysBusyFailsTheTaskAfterExactlyFiveAttempts) {
  clock::set_now_for_test(local_time(2025, 2, 24, 10, 0));
  seed_days("2025-02-24", 1);
  config->set("api_url", api_url("503"));
  auto task = std::make_shared<PriceExportTask>(environment(), log().logger("VELTRIN"));
  auto began = std::chrono::steady_clock::now();
  Result<void> run = task->execute();
  // A generous bound that allows for a slow machine yet would catch waits of many seconds between
  // the attempts.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "four waits of 5 ms";
  ASSERT_FALSE(run);
  EXPECT_EQ(task->error_message(),
            "PriceExport failed: 1 of 1 batches were not accepted by the API");
  EXPECT_EQ(task->figures()["post_attempts"], 5);
  EXPECT_EQ(task->figures()["batches_posted"], 1);
  EXPECT_EQ(task->figures()["batches_accepted"], 0);
  EXPECT_EQ(bodies().size(), 5u);
  // Four lines for five attempts: the first four failures announce another post, while the fifth
  // is logged as given up, which the next check looks for.
  EXPECT_EQ(log().count_containing("of 5 failed: HTTP status 503"), 4);
  EXPECT_TRUE(log().contains(
      "ERROR", "[PRICE] Batch 1 (1 dates (24.02.2025 to 24.02.2025)) given up after 5 attempts"));
}

TEST_F(PriceExportTaskTest, TheProgramsEndWakesAWaitingRunWhichFailsSayingSo) {
  // 62 days are more than two batches of 30, so there is still work left when the stop comes.
  seed_days("2025-03-01", 62);
  config->set("months", "2");
  config->set("api_url", api_url("503"));
  PriceExportEnvironment waiting = environment();
  // The 60 s wait before the second attempt is what the stop has to interrupt. It is three times
  // the 20 s allowed below, so a run that slept it out would fail the test.
  waiting.retry = {{60s}, 120s};
  auto task = std::make_shared<PriceExportTask>(waiting, log().logger("VELTRIN"));
  // A stop wait longer than the test allows: only the stop request can end the run in time.
  TaskQueue queue(log().logger("QUEUE"), 60s);
  std::vector<TaskEnd> ends;
  // The listener fills `ends`, which is read after shut_down() has returned and the run is over.
  queue.add_finished_listener([&](const Task&, TaskEnd end) { ends.push_back(end); });
  queue.enqueue(task);
  queue.start();
  // Makes sure that the first post has failed and the run is waiting before the stop is asked for.
  // Without it the stop could come before any post, and the counts of one attempt and one body
  // would not hold.
  ASSERT_TRUE(log().wait_for("posting again in 60 s", 30s));
  auto asked = std::chrono::steady_clock::now();
  Result<void> stopped = queue.shut_down();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  EXPECT_TRUE(stopped) << stopped.reason();
  EXPECT_EQ(ends, std::vector<TaskEnd>{TaskEnd::finished}) << "it ended, it was not abandoned";
  EXPECT_EQ(task->status(), TaskStatus::FAILED);
  EXPECT_EQ(task->error_message(),
            "PriceExport failed: the program stopped before batch 1 could be posted again");
  // Here the short message already names the cause, so the failure reason adds nothing to it.
  EXPECT_EQ(task->failure_reason(),
            "PriceExport failed: the program stopped before batch 1 could be posted again");
  EXPECT_EQ(task->failure_kind(), FailureKind::refused);
  // Just the first batch of 30 days is counted, because the run ended while that batch was waiting
  // to be posted again.
  EXPECT_EQ(task->figures()["days"], 30);
  EXPECT_EQ(task->figures()["post_attempts"], 1);
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_TRUE(log().contains(
      "ERROR",
      "[VELTRIN] PriceExport task failed: the program stopped before batch 1 could be posted "
      "again"));
}

// The task keeps the short message; the failure it returns, which the
// journal, the window and the alert show, adds the cause in its own words.
TEST_F(PriceExportTaskTest, TheFailureNamesItsCauseWithItsKindAndNeverThePassword) {
  // Put into the connect string by the first case and then searched for in the reason and the log
  // of each case.
  const std::string password = "Pw-9xQ-never-shown";
  // A port without a listener, so that connecting fails at once instead of timing out.
  const int closed_port = test::unused_port();
  // `error_message` is what the task keeps and `reason` what execute() returns; `reason` is
  // compared whole, or as a beginning when `reason_goes_on` is set.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error_message;
    std::string reason;
    bool reason_goes_on;  // the transport's words end with details of the attempt
    FailureKind kind;
  };
  // The `arrange` functions run later, inside the loop, but the expected texts are built here. The
  // port in the timeout text is therefore read before the loop calls SetUp() and holds as long as
  // SetUp() leaves the server on the same port.
  const Case cases[] = {
      {"the database refuses the login",
       [&] { config->set("oracleconnectstring", "veltrin/" + password + "@sandbox:pms.db"); },
       "PriceExport failed: no days processed successfully",
       "PriceExport failed: no days processed successfully: "
       "ORA-01017: invalid username/password; logon denied",
       false, FailureKind::refused},
      {"the API cannot be reached",
       [&] { config->set("api_url", "http://127.0.0.1:" + std::to_string(closed_port) + "/api"); },
       "PriceExport failed: 1 of 1 batches were not accepted by the API",
       "PriceExport failed: 1 of 1 batches were not accepted by the API: "
       "batch 1 (1 dates (24.02.2025 to 24.02.2025)): Failed to connect to 127.0.0.1 port " +
           std::to_string(closed_port) + " ",
       true, FailureKind::unreachable},
      {"the API does not answer", [&] { config->set("api_url", api_url("stall")); },
       "PriceExport failed: 1 of 1 batches were not accepted by the API",
       "PriceExport failed: 1 of 1 batches were not accepted by the API: "
       "batch 1 (1 dates (24.02.2025 to 24.02.2025)): Read timed out: no data from 127.0.0.1 "
       "port " +
           std::to_string(api->port()) + " for 1000 ms (given up after 5 attempts)",
       false, FailureKind::timed_out},
      {"the API refuses", [&] { config->set("api_url", api_url("503")); },
       "PriceExport failed: 1 of 1 batches were not accepted by the API",
       "PriceExport failed: 1 of 1 batches were not accepted by the API: "
       "batch 1 (1 dates (24.02.2025 to 24.02.2025)): HTTP status 503: answer 503 (given up "
       "after 5 attempts)",
       false, FailureKind::refused},
      {"the database has no prices",
       [&] { test::RawSqlite("pms.db").exec("DELETE FROM pms_rates"); },
       "PriceExport failed: no days processed successfully",
       "PriceExport failed: no days processed successfully", false, FailureKind::refused},
  };
  for (const Case& c : cases) {
    SetUp();
    fresh_log();
    clock::set_now_for_test(local_time(2025, 2, 24, 10, 0));
    seed_days("2025-02-24", 1);
    // Comes after SetUp() and the seeding because it undoes part of them: most cases replace a
    // setting, and the last one deletes the rates just written.
    c.arrange();
    PriceExportTask task(environment(), log().logger("VELTRIN"));
    Result<void> run = task.execute();
    ASSERT_FALSE(run) << c.what;
    EXPECT_EQ(task.error_message(), c.error_message) << c.what;
    if (c.reason_goes_on) {
      EXPECT_TRUE(run.reason().starts_with(c.reason)) << c.what << ": " << run.reason();
    } else {
      EXPECT_EQ(run.reason(), c.reason) << c.what;
    }
    EXPECT_EQ(run.kind(), c.kind) << c.what;
    EXPECT_EQ(run.reason().find(password), std::string::npos) << c.what;
    EXPECT_EQ(log().count_containing(password), 0) << c.what;
  }
}

TEST(ExportMailerTaskTest, AFailedRunFailsTheTaskOnBothComponents) {
  test::TempWorkingFolder folder;
  test::LogCapture log;
  auto config = std::make_shared<Config>("settings.ini");
  // The empty address is what makes the run fail, with the line about missing URLs checked below.
  config->set("url", "");
  ExportEnvironment environment;
  environment.settings = config;
  environment.logger = log.logger("EXPORT");
  environment.oracle.settings = environment.settings;
  environment.oracle.logger = log.logger("ORACLE");
  ExportMailerTask task(environment, log.logger("VELTRIN"));
  EXPECT_EQ(task.name(), "ExportMailer");
  EXPECT_EQ(task.description(), "CSV export and email functionality");
  EXPECT_FALSE(task.execute());
  EXPECT_EQ(task.error_message(), "ExportMailer process failed");
  for (const char* line :
       {"[VELTRIN] Starting ExportMailer task", "[EXPORT] ExportMailer task started"}) {
    EXPECT_TRUE(log.contains("INFO", line)) << line;
  }
  for (const char* line :
       {"[VELTRIN] ExportMailer task failed", "[EXPORT] ExportMailer task failed",
        "[EXPORT] URLs not found in configuration"}) {
    EXPECT_TRUE(log.contains("ERROR", line)) << line;
  }
  // The close has to be logged on the failing path too, not just after a successful run.
  EXPECT_TRUE(log.contains("INFO", "[EXPORT] Oracle connection closed")) << "cleaned up";
}

// The raising task is queued first, so the second one completes only if the worker survives the
// exception.
TEST(CustomTaskTest, ARaisingCallableFailsItsTaskAndTheQueueGoesOn) {
  test::LogCapture log;
  TaskQueue queue(log.logger("QUEUE"));
  // The return type is spelled out because a lambda that does nothing but throw would otherwise be
  // deduced to return void.
  auto raising = std::make_shared<CustomTask>(
      "Boom", []() -> nlohmann::ordered_json { throw std::runtime_error("boom"); }, "",
      log.logger("QUEUE"));
  int seen = 0;
  auto returning_false = std::make_shared<CustomTask>(
      "False",
      [&seen, argument = 41] {
        seen = argument + 1;
        return nlohmann::ordered_json(false);
      },
      "returns false", log.logger("QUEUE"));
  queue.enqueue(raising);
  queue.enqueue(returning_false);
  queue.start();
  // Waiting for the idle queue comes before reading `seen` and the two tasks, which the worker
  // changes while it runs.
  ASSERT_TRUE(queue.wait_idle(10s));
  EXPECT_TRUE(queue.stop()) << "the worker ended within its wait";
  EXPECT_EQ(raising->status(), TaskStatus::FAILED);
  EXPECT_EQ(raising->error_message(), "Exception in custom task Boom: boom");
  EXPECT_TRUE(log.contains("ERROR", "[QUEUE] Exception in custom task Boom: boom"));
  // The returned value is data and not a verdict: a callable that returns false still completes
  // its task, and false is kept as the result.
  EXPECT_EQ(returning_false->status(), TaskStatus::COMPLETED);
  EXPECT_EQ(returning_false->result(), nlohmann::ordered_json(false));
  EXPECT_EQ(seen, 42) << "called with its bound argument";
  EXPECT_TRUE(log.contains("INFO", "[QUEUE] Custom task completed successfully: False"));
  EXPECT_EQ(create_custom_task("X", [] { return nlohmann::ordered_json(); })->description(), "");
}

}  // namespace
}  // namespace veltrin
