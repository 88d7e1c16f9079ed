/*
 * Checks a queue with a single worker thread: the order of its tasks, how each ending is recorded,
 * and what becomes of running and waiting tasks when it stops. The work of each task is a lambda,
 * often held at a Gate so that a passing state can be looked at. The usual path is enqueue, start,
 * wait until the task runs, check, open the gate, then wait for the queue to be idle or stopped.
 * As the work runs on the worker's thread, what it shares with a test is atomic, locked, or read
 * after that wait.
 */
#include "core/tasks/task_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// A task whose work is a function given by the test; it tells when it starts.
class FunctionTask : public Task {
 public:
  // The work receives the task itself, so a lambda can set the result or error message and wait on
  // the task's stop gate.
  FunctionTask(std::string name, std::function<bool(FunctionTask&)> work)
      : Task(std::move(name)), work_(std::move(work)) {}
  // A work that gives false fails with the task's own error message as the reason.
  Result<void> execute() override {
    // Signalled before the work begins, so a test can catch the task while its work is still
    // blocked. A promise can be set only once, so each FunctionTask is good for one run.
    started_.set_value();
    if (work_(*this)) return {};
    return Failure{FailureKind::refused, error_message().value_or("")};
  }
  // Only records the call, so a test can tell which tasks the queue gave up on.
  void abandon() override { abandoned = true; }
  void request_stop() override {
    // The exchange lets the first request through alone; a second set_value on the same promise
    // would throw.
    if (!stop_requested.exchange(true)) stop_gate.set_value();
  }
  std::atomic<bool> abandoned{false};
  std::atomic<bool> stop_requested{false};
  std::promise<void> stop_gate;
  using Task::set_error_message;
  using Task::set_result;

  // Waits (boundedly) until the worker has started this task.
  void wait_until_running() {
    // The limit turns a worker that never starts into a failure instead of a hang. A failed ASSERT
    // leaves just this helper, and the calling test goes on.
    ASSERT_EQ(started_future_.wait_for(10s), std::future_status::ready) << name();
    // Holds only if the queue marks a task RUNNING before it calls execute, and if the work is
    // still blocked; callers therefore use work that waits.
    ASSERT_EQ(status(), TaskStatus::RUNNING);
  }

 private:
  std::function<bool(FunctionTask&)> work_;
  std::promise<void> started_;
  // Declared after started_, because members are initialized in order and this one takes its
  // future from that promise.
  std::future<void> started_future_ = started_.get_future();
};

// A gate the test opens to let a blocked task finish.
struct Gate {
  std::promise<void> opened;
  // A shared future can be waited on repeatedly and from several tasks, and a wait that begins
  // after the gate has opened returns at once.
  std::shared_future<void> wait = opened.get_future().share();
  void open() { opened.set_value(); }
};

class TaskQueueTest : public ::testing::Test {
 protected:
  // A queue logging into the capture, with a short stop wait.
  std::unique_ptr<TaskQueue> make_queue(std::chrono::milliseconds stop_wait = 200ms) {
    // The stop wait is how long stop() lets a running task go on before it returns without it. A
    // short one keeps the tests that reach that limit quick.
    return std::make_unique<TaskQueue>(log.logger("QUEUE"), stop_wait);
  }

  test::LogCapture log;
};

TEST_F(TaskQueueTest, RunsTasksOneAtATimeInEnqueueOrderAfterTheRunningOne) {
  auto queue = make_queue();
  Gate gate;
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  auto work = [&](FunctionTask& task) {
    // Counts the tasks inside their work. If two ever overlapped, the count would reach 2 and
    // most_running would keep it.
    int now = ++running;
    most_running = std::max(most_running.load(), now);
    // Only the first task is held, so the other three are enqueued while it demonstrably runs.
    if (task.name() == "first") gate.wait.wait();
    {
      std::lock_guard lock(order_mutex);
      order.push_back(task.name());
    }
    --running;
    return true;
  };
  auto first = std::make_shared<FunctionTask>("first", work);
  queue->enqueue(first);
  queue->start();
  first->wait_until_running();
  std::vector<std::shared_ptr<FunctionTask>> later;
  for (const char* name : {"second", "third", "fourth"}) {
    later.push_back(std::make_shared<FunctionTask>(name, work));
    queue->enqueue(later.back());
  }
  // The running task has left the queue and is not counted: four were enqueued and three wait.
  EXPECT_EQ(queue->get_status()["queue_length"], 3);
  gate.open();
  // The order may be read without the lock after this, as no task is left that could add to it.
  ASSERT_TRUE(queue->wait_idle(10s));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(most_running.load(), 1);
  EXPECT_TRUE(queue->stop().ok());
}

TEST_F(TaskQueueTest, RecordsTheOutcomeOfEachKindOfEnding) {
  // One way for a task to end, with the status, error, result and log line it must leave behind.
  struct Case {
    const char* name;
    std::function<bool(FunctionTask&)> work;
    TaskStatus status;
    nlohmann::ordered_json error_message;
    std::optional<nlohmann::ordered_json> result;
    const char* log_level;
    const char* log_message;
  };
  // The first two tasks set both a result and an error message; the queue keeps the one that fits
  // the outcome and clears the other. An exception counts as a failure, with its text put after a
  // fixed prefix, and the worker lives on to take further tasks.
  const std::vector<Case> cases = {
      {"succeeds",
       [](FunctionTask& task) {
         task.set_result("done");
         task.set_error_message("ignored on success");
         return true;
       },
       TaskStatus::COMPLETED, nullptr, nlohmann::ordered_json("done"), "INFO",
       "[QUEUE] Task completed successfully: succeeds"},
      {"returns_false",
       [](FunctionTask& task) {
         task.set_result("ignored on failure");
         task.set_error_message("no rows");
         return false;
       },
       TaskStatus::FAILED, "no rows", std::nullopt, "ERROR",
       "[QUEUE] Task failed: returns_false - no rows"},
      {"raises", [](FunctionTask&) -> bool { throw std::runtime_error("boom"); },
       TaskStatus::FAILED, "Exception during task execution: boom", std::nullopt, "ERROR",
       "[QUEUE] Task raises failed with exception: boom"},
  };
  auto queue = make_queue();
  queue->start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = std::make_shared<FunctionTask>(c.name, c.work);
    ASSERT_TRUE(queue->enqueue(task));
    // The outcome is written on the worker's thread, so the test waits before reading it.
    ASSERT_TRUE(queue->wait_idle(10s));
    EXPECT_EQ(task->status(), c.status);
    EXPECT_EQ(task->to_dict()["error_message"], c.error_message);
    EXPECT_EQ(task->result(), c.result);
    EXPECT_TRUE(log.contains(c.log_level, c.log_message));
  }
  nlohmann::ordered_json statistics = queue->get_status()["statistics"];
  // The whole text is compared, which fixes the order of the keys as well. One success and two
  // failures make up the three enqueued.
  EXPECT_EQ(statistics.dump(),
            R"({"total_enqueued":3,"total_completed":1,"total_failed":2,"queue_length":0})");
  EXPECT_TRUE(queue->stop().ok());
}

TEST_F(TaskQueueTest, TaskRecordShowsRunningThenFinishedWithDuration) {
  auto queue = make_queue();
  Gate gate;
  auto task = std::make_shared<FunctionTask>("ExportMailer", [&](FunctionTask&) {
    gate.wait.wait();
    return true;
  });
  // Taken before the task is enqueued: the record is complete from the start, with null for times
  // not yet known.
  nlohmann::ordered_json pending = task->to_dict();
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_TRUE(pending["started_at"].is_null());
  queue->enqueue(task);
  queue->start();
  task->wait_until_running();

  nlohmann::ordered_json status = queue->get_status();
  nlohmann::ordered_json running = status["current_task"];
  EXPECT_EQ(running["name"], "ExportMailer");
  EXPECT_EQ(running["status"], "running");
  EXPECT_TRUE(running["started_at"].is_number());
  EXPECT_TRUE(running["completed_at"].is_null());
  // A duration is given only once the task has ended; until then a reader has to work it out from
  // started_at.
  EXPECT_TRUE(running["duration"].is_null());
  std::vector<std::string> keys;
  for (auto& [key, value] : status.items()) keys.push_back(key);
  // The ordered JSON keeps the order of insertion, so this checks the order of the fields as well
  // as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"worker_running", "queue_length", "current_task",
                                            "statistics"}));

  gate.open();
  ASSERT_TRUE(queue->wait_idle(10s));
  nlohmann::ordered_json done = task->to_dict();
  EXPECT_EQ(done["status"], "completed");
  EXPECT_DOUBLE_EQ(done["duration"].get<double>(),
                   done["completed_at"].get<double>() - done["started_at"].get<double>());
  EXPECT_TRUE(queue->stop().ok());
  EXPECT_TRUE(queue->get_status()["current_task"].is_null());
}

TEST_F(TaskQueueTest, TasksEnqueuedBeforeStartRunOnceTheWorkerStarts) {
  auto queue = make_queue();
  auto task = std::make_shared<FunctionTask>("early", [](FunctionTask&) { return true; });
  queue->enqueue(task);
  // Enqueueing does not start a worker by itself; the task waits, still PENDING, until start is
  // called.
  EXPECT_FALSE(queue->is_running());
  EXPECT_EQ(queue->get_queue_length(), 1u);
  EXPECT_EQ(task->status(), TaskStatus::PENDING);
  queue->start();
  ASSERT_TRUE(queue->wait_idle(10s));
  EXPECT_EQ(task->status(), TaskStatus::COMPLETED);
  EXPECT_TRUE(queue->stop().ok());
}

TEST_F(TaskQueueTest, StopReturnsAfterItsWaitWithoutInterruptingTheRunningTaskAndSaysSo) {
  // The gate stays shut past these 300 ms, so stop has to give up waiting.
  auto queue = make_queue(300ms);
  Gate gate;
  auto slow = std::make_shared<FunctionTask>("slow", [&](FunctionTask&) {
    gate.wait.wait();
    return true;
  });
  auto waiting = std::make_shared<FunctionTask>("waiting", [](FunctionTask&) { return true; });
  queue->enqueue(slow);
  queue->enqueue(waiting);
  queue->start();
  slow->wait_until_running();

  auto asked = std::chrono::steady_clock::now();
  Result<void> stopped = queue->stop();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms) << "stop waits for the worker";
  // The reason is read only on failure. It names the task and the wait, and the log carries the
  // same text after the queue's tag.
  const std::string reason = stopped ? "" : stopped.reason();
  EXPECT_EQ(reason,
            "Task queue worker still running slow after 300 ms; it ends when that task does");
  EXPECT_TRUE(log.contains("WARNING", "[QUEUE] " + reason));
  EXPECT_FALSE(log.contains("INFO", "[QUEUE] Task queue worker stopped"));
  EXPECT_EQ(slow->status(), TaskStatus::RUNNING) << "stop returned without waiting for the task";
  // The worker is still inside the task, so the queue counts as running although stop has
  // returned.
  EXPECT_TRUE(queue->is_running());

  gate.open();
  // Each stop waits on the worker's end, up to 300 ms.
  for (int i = 0; i < 50 && queue->is_running(); ++i) (void)queue->stop();
  EXPECT_EQ(slow->status(), TaskStatus::COMPLETED);
  EXPECT_FALSE(queue->is_running());
  // The earlier stop request still holds when the slow task ends, so the worker leaves without
  // taking the next one. Stop keeps waiting tasks in the queue; shut_down fails them.
  EXPECT_EQ(waiting->status(), TaskStatus::PENDING);
  EXPECT_EQ(queue->get_queue_length(), 1u);
}

TEST_F(TaskQueueTest, ShutDownFailsTheWaitingTasksAndAbandonsTheRunningOneByName) {
  auto queue = make_queue(300ms);
  Gate gate;
  auto slow = std::make_shared<FunctionTask>("ExportMailer", [&](FunctionTask&) {
    gate.wait.wait();
    return true;
  });
  auto waiting = std::make_shared<FunctionTask>("PriceExport", [](FunctionTask&) { return true; });
  queue->enqueue(slow);
  queue->enqueue(waiting);
  queue->start();
  slow->wait_until_running();

  // False because the running task outlasts the 300 ms. By then the waiting task has been failed
  // and the running one told that it is abandoned.
  EXPECT_FALSE(queue->shut_down());
  EXPECT_TRUE(log.contains("WARNING", "[QUEUE] Task not run, the program stopped: PriceExport"));
  EXPECT_TRUE(log.contains(
      "WARNING", "[QUEUE] Task abandoned, the program stopped while it ran: ExportMailer"));
  EXPECT_EQ(waiting->status(), TaskStatus::FAILED);
  EXPECT_EQ(waiting->error_message(), "Not run: the program stopped");
  EXPECT_EQ(queue->get_queue_length(), 0u);
  // Only the task that was running is abandoned. The waiting one never began, so it has nothing to
  // give up and ends as FAILED.
  EXPECT_TRUE(slow->abandoned);
  EXPECT_FALSE(waiting->abandoned);

  gate.open();
  // The blocked lambda refers to the gate, a local that is destroyed before the queue, so the
  // worker must be done before the test returns.
  for (int i = 0; i < 50 && queue->is_running(); ++i) (void)queue->stop();
  EXPECT_FALSE(waiting->abandoned) << "never run";
  EXPECT_EQ(log.count_containing("Task not run"), 1);
}

TEST_F(TaskQueueTest, ShutDownFirstAsksTheRunningTaskToStopSoThatAWaitingRunEndsInTime) {
  // A stop wait far longer than the test allows: the task must end on the request.
  auto queue = make_queue(60s);
  std::vector<TaskEnd> ends;
  // The listener gets each task's end and how it came about. The list is read only after shut_down
  // has returned with the worker finished.
  queue->add_finished_listener([&](const Task&, TaskEnd end) { ends.push_back(end); });
  auto waiting_to_retry = std::make_shared<FunctionTask>("PriceExport", [](FunctionTask& task) {
    // Nothing but a stop request opens this gate, so the task ends only if shut_down asks it to.
    task.stop_gate.get_future().wait();
    task.set_error_message("stopped while waiting");
    return false;
  });
  queue->enqueue(waiting_to_retry);
  queue->start();
  waiting_to_retry->wait_until_running();

  auto asked = std::chrono::steady_clock::now();
  Result<void> stopped = queue->shut_down();
  // Far below the 60 s the queue may wait: shut_down returns when the task ends and does not sit
  // out its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  EXPECT_TRUE(stopped) << stopped.reason();
  EXPECT_TRUE(waiting_to_retry->stop_requested);
  EXPECT_FALSE(waiting_to_retry->abandoned) << "it ended within the wait";
  EXPECT_EQ(waiting_to_retry->status(), TaskStatus::FAILED);
  EXPECT_EQ(waiting_to_retry->error_message(), "stopped while waiting");
  // A task that stops on request and returns false has still finished. It fails with its own
  // message, and its end is told once.
  EXPECT_EQ(ends, std::vector<TaskEnd>{TaskEnd::finished});
  EXPECT_FALSE(log.contains_prefix("WARNING", "[QUEUE] Task abandoned"));
}

TEST_F(TaskQueueTest, AQueueWithNothingRunningAsksNoTaskToStop) {
  auto queue = make_queue();
  auto waiting = std::make_shared<FunctionTask>("waiting", [](FunctionTask&) { return true; });
  queue->enqueue(waiting);
  // With no worker there is nothing to wait for, so shutting down succeeds even though a task is
  // left unrun.
  EXPECT_TRUE(queue->shut_down());
  EXPECT_FALSE(waiting->stop_requested) << "a task that never ran is failed, not asked";
  EXPECT_EQ(waiting->status(), TaskStatus::FAILED);
}

TEST_F(TaskQueueTest, WaitIdleTellsWhetherEveryTaskHasFinished) {
  auto queue = make_queue();
  Gate gate;
  auto blocked = std::make_shared<FunctionTask>("blocked", [&](FunctionTask&) {
    gate.wait.wait();
    return true;
  });
  auto after = std::make_shared<FunctionTask>("after", [](FunctionTask&) { return true; });
  queue->enqueue(blocked);
  queue->enqueue(after);
  // Without a worker the two tasks cannot finish, so the wait runs out and gives false.
  EXPECT_FALSE(queue->wait_idle(50ms)) << "no worker yet";
  queue->start();
  blocked->wait_until_running();
  EXPECT_FALSE(queue->wait_idle(50ms)) << "a task still runs";
  gate.open();
  // Idle means that the waiting task has finished too, not just the one that was running.
  EXPECT_TRUE(queue->wait_idle(10s));
  EXPECT_EQ(after->status(), TaskStatus::COMPLETED);
  EXPECT_TRUE(queue->stop().ok());
}

TEST_F(TaskQueueTest, StartOnARunningQueueWarnsAndKeepsOneWorker) {
  auto queue = make_queue();
  ASSERT_TRUE(queue->start());
  // A second start reports success and changes nothing. The loop lines, counted below after the
  // stop, show that one worker ran.
  ASSERT_TRUE(queue->start());
  EXPECT_TRUE(log.contains("WARNING", "[QUEUE] Task queue worker is already running"));
  EXPECT_TRUE(queue->stop().ok());
  EXPECT_FALSE(queue->is_running());
  EXPECT_EQ(log.count_containing("[QUEUE] Task queue worker loop started"), 1);
  EXPECT_EQ(log.count_containing("[QUEUE] Task queue worker loop stopped"), 1);
}

TEST_F(TaskQueueTest, LogsTheLifeOfATask) {
  auto queue = make_queue();
  auto task = std::make_shared<FunctionTask>("Custom", [](FunctionTask&) { return true; });
  queue->enqueue(task);
  queue->start();
  ASSERT_TRUE(queue->wait_idle(10s));
  // The log is read after the stop, when the worker's last lines are in it.
  EXPECT_TRUE(queue->stop().ok());
  // The worker's own first line may come before or after "worker started".
  EXPECT_THAT(log.messages("INFO"),
              ::testing::UnorderedElementsAreArray(std::vector<std::string>{
                  "[QUEUE] Task queue initialized", "[QUEUE] Task enqueued: Custom",
                  "[QUEUE] Task queue worker started", "[QUEUE] Task queue worker loop started",
                  "[QUEUE] Executing task: Custom", "[QUEUE] Task completed successfully: Custom",
                  "[QUEUE] Task queue worker loop stopped", "[QUEUE] Task queue worker stopped"}));
  std::vector<std::string> lines = log.messages("INFO");
  // The index of a line, or the number of lines if it is absent. The match above has already shown
  // that each line is there, so the comparisons are about order alone.
  auto position = [&lines](const std::string& message) {
    return std::find(lines.begin(), lines.end(), message) - lines.begin();
  };
  // These steps follow from one another, so their order is fixed, unlike that of the two start
  // lines.
  EXPECT_LT(position("[QUEUE] Task enqueued: Custom"), position("[QUEUE] Executing task: Custom"));
  EXPECT_LT(position("[QUEUE] Executing task: Custom"),
            position("[QUEUE] Task completed successfully: Custom"));
}

}  // namespace
}  // namespace veltrin
