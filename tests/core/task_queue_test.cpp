/*
 * Exercises a queue that runs tasks one after another on a worker thread, watching it through task
 * status, the queue's JSON status and captured log lines. FunctionTask lets each test supply the
 * work as a lambda, and Gate holds a task in the running state until the test has looked at it.
 * The usual path is enqueue, start, wait for a status, then stop; some tests enqueue before
 * starting to show that tasks are kept until a worker exists. Waiting is done by polling the
 * task's status with a time limit.
 */
#include "core/task_queue.h"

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

// A task whose work is a function given by the test.
class FunctionTask : public Task {
 public:
  FunctionTask(std::string name, std::function<bool(FunctionTask&)> work)
      : Task(std::move(name)), work_(std::move(work)) {}
  // Passes the task itself to the work, so a lambda can set its result or error message through
  // the setters made public below.
  bool execute() override { return work_(*this); }
  using Task::set_error_message;
  using Task::set_result;

 private:
  std::function<bool(FunctionTask&)> work_;
};

// A gate the test opens to let a blocked task finish.
struct Gate {
  std::promise<void> opened;
  // A shared_future can be waited on repeatedly and returns at once after the gate has opened. The
  // promise can be fulfilled only once, so a second open() would throw.
  std::shared_future<void> wait = opened.get_future().share();
  void open() { opened.set_value(); }
};

// Waits until `task` has left PENDING/RUNNING, for tests only.
void wait_until_done(const Task& task) {
  // Polls up to 1000 times at 10 ms, about ten seconds. FAIL() leaves only this helper, so the
  // calling test goes on to its own checks.
  for (int i = 0; i < 1000; ++i) {
    TaskStatus status = task.status();
    if (status == TaskStatus::COMPLETED || status == TaskStatus::FAILED) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "task " << task.name() << " did not finish";
}

void wait_until_running(const Task& task) {
  // The loop ends on any status other than PENDING. A task that had already finished would fail
  // the assertion, so callers hold the task at a gate.
  for (int i = 0; i < 1000 && task.status() == TaskStatus::PENDING; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(task.status(), TaskStatus::RUNNING);
}

class TaskQueueTest : public ::testing::Test {
 protected:
  test::LogCapture log;
};

TEST_F(TaskQueueTest, RunsTasksOneAtATimeInEnqueueOrderAfterTheRunningOne) {
  TaskQueue queue(200ms);
  Gate gate;
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  auto work = [&](FunctionTask& task) {
    // Two tasks overlapping would bring the counter to 2 and leave that in most_running; strictly
    // serial work never gets past 1.
    int now = ++running;
    most_running = std::max(most_running.load(), now);
    // Holds "first" before it records its name, giving the test time to enqueue the other three
    // behind a running task.
    if (task.name() == "first") gate.wait.wait();
    {
      std::lock_guard lock(order_mutex);
      order.push_back(task.name());
    }
    --running;
    return true;
  };
  auto first = std::make_shared<FunctionTask>("first", work);
  queue.enqueue(first);
  queue.start();
  wait_until_running(*first);
  std::vector<std::shared_ptr<FunctionTask>> later;
  for (const char* name : {"second", "third", "fourth"}) {
    later.push_back(std::make_shared<FunctionTask>(name, work));
    queue.enqueue(later.back());
  }
  // The running task is no longer counted: four were enqueued, one has been taken, three remain.
  EXPECT_EQ(queue.get_status()["queue_length"], 3);
  gate.open();
  // Waiting for the last task is enough, because a single worker takes them in order.
  wait_until_done(*later.back());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(most_running.load(), 1);
  queue.stop();
}

TEST_F(TaskQueueTest, RecordsTheOutcomeOfEachKindOfEnding) {
  struct Case {
    const char* name;
    std::function<bool(FunctionTask&)> work;
    TaskStatus status;
    nlohmann::ordered_json error_message;
    std::optional<nlohmann::ordered_json> result;
    const char* log_level;
    const char* log_message;
  };
  // Each case sets both a result and an error message where it can, to show that only the one
  // matching the outcome is kept: success drops the message, and a false return drops the result.
  // A thrown exception supplies its own message with a fixed prefix.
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
  TaskQueue queue(200ms);
  queue.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = std::make_shared<FunctionTask>(c.name, c.work);
    ASSERT_TRUE(queue.enqueue(task));
    wait_until_done(*task);
    EXPECT_EQ(task->status(), c.status);
    EXPECT_EQ(task->to_dict()["error_message"], c.error_message);
    EXPECT_EQ(task->result(), c.result);
    EXPECT_TRUE(log.contains(c.log_level, c.log_message));
  }
  nlohmann::ordered_json statistics = queue.get_status()["statistics"];
  // Compares the serialized text, so the order of the fields is checked along with the numbers:
  // one success, and two failures from the false return and the exception.
  EXPECT_EQ(statistics.dump(),
            R"({"total_enqueued":3,"total_completed":1,"total_failed":2,"queue_length":0})");
  queue.stop();
}

TEST_F(TaskQueueTest, TaskRecordShowsRunningThenFinishedWithDuration) {
  TaskQueue queue(200ms);
  Gate gate;
  auto task = std::make_shared<FunctionTask>("ExportMailer", [&](FunctionTask&) {
    gate.wait.wait();
    return true;
  });
  nlohmann::ordered_json pending = task->to_dict();
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_TRUE(pending["started_at"].is_null());
  queue.enqueue(task);
  queue.start();
  wait_until_running(*task);

  // Taken while the gate is closed, so the current task cannot finish between the snapshot and the
  // checks.
  nlohmann::ordered_json status = queue.get_status();
  nlohmann::ordered_json running = status["current_task"];
  EXPECT_EQ(running["name"], "ExportMailer");
  EXPECT_EQ(running["status"], "running");
  EXPECT_TRUE(running["started_at"].is_number());
  EXPECT_TRUE(running["completed_at"].is_null());
  EXPECT_TRUE(running["duration"].is_null());
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this checks the sequence of the status fields as
  // well as their names.
  for (auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"worker_running", "queue_length", "current_task",
                                            "statistics"}));

  gate.open();
  wait_until_done(*task);
  nlohmann::ordered_json done = task->to_dict();
  EXPECT_EQ(done["status"], "completed");
  // The duration has to agree with the two timestamps in the same record, so the check does not
  // depend on how long the task took.
  EXPECT_DOUBLE_EQ(done["duration"].get<double>(),
                   done["completed_at"].get<double>() - done["started_at"].get<double>());
  queue.stop();
  EXPECT_TRUE(queue.get_status()["current_task"].is_null());
}

TEST_F(TaskQueueTest, TasksEnqueuedBeforeStartRunOnceTheWorkerStarts) {
  TaskQueue queue(200ms);
  auto task = std::make_shared<FunctionTask>("early", [](FunctionTask&) { return true; });
  queue.enqueue(task);
  EXPECT_FALSE(queue.is_running());
  EXPECT_EQ(queue.get_queue_length(), 1u);
  EXPECT_EQ(task->status(), TaskStatus::PENDING);
  queue.start();
  wait_until_done(*task);
  EXPECT_EQ(task->status(), TaskStatus::COMPLETED);
  queue.stop();
}

TEST_F(TaskQueueTest, StopReturnsAfterItsWaitWithoutInterruptingTheRunningTask) {
  // The task stays blocked for longer than these 300 ms, so stop() has to give up waiting.
  TaskQueue queue(300ms);
  Gate gate;
  auto slow = std::make_shared<FunctionTask>("slow", [&](FunctionTask&) {
    gate.wait.wait();
    return true;
  });
  auto waiting = std::make_shared<FunctionTask>("waiting", [](FunctionTask&) { return true; });
  queue.enqueue(slow);
  queue.enqueue(waiting);
  queue.start();
  wait_until_running(*slow);

  EXPECT_TRUE(queue.stop());
  EXPECT_TRUE(log.contains("INFO", "[QUEUE] Task queue worker stopped"));
  EXPECT_EQ(slow->status(), TaskStatus::RUNNING);
  EXPECT_TRUE(queue.is_running());

  gate.open();
  wait_until_done(*slow);
  EXPECT_EQ(slow->status(), TaskStatus::COMPLETED);
  // Once "slow" ends, the worker should notice the earlier stop request; the loop allows about
  // three seconds for it.
  for (int i = 0; i < 300 && queue.is_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(queue.is_running());
  // The stop request takes effect before the next task is taken, so "waiting" stays in the queue
  // untouched.
  EXPECT_EQ(waiting->status(), TaskStatus::PENDING);
  EXPECT_EQ(queue.get_queue_length(), 1u);
}

TEST_F(TaskQueueTest, StartOnARunningQueueWarnsAndKeepsOneWorker) {
  TaskQueue queue(200ms);
  ASSERT_TRUE(queue.start());
  // A second start also returns true; the warning is the only sign that it changed nothing.
  ASSERT_TRUE(queue.start());
  EXPECT_TRUE(log.contains("WARNING", "[QUEUE] Task queue worker is already running"));
  queue.stop();
  EXPECT_FALSE(queue.is_running());
  // One start line and one stop line show that no second worker thread was launched.
  EXPECT_EQ(log.count_containing("[QUEUE] Task queue worker loop started"), 1);
  EXPECT_EQ(log.count_containing("[QUEUE] Task queue worker loop stopped"), 1);
}

TEST_F(TaskQueueTest, LogsTheLifeOfATask) {
  TaskQueue queue(200ms);
  auto task = std::make_shared<FunctionTask>("Custom", [](FunctionTask&) { return true; });
  queue.enqueue(task);
  queue.start();
  wait_until_done(*task);
  // Stopping first lets the final lines arrive, since the comparison below demands exactly these
  // eight INFO messages and no others.
  queue.stop();
  // The worker's own first line may come before or after "worker started".
  EXPECT_THAT(log.messages("INFO"),
              ::testing::UnorderedElementsAreArray(std::vector<std::string>{
                  "[QUEUE] Task queue initialized", "[QUEUE] Task enqueued: Custom",
                  "[QUEUE] Task queue worker started", "[QUEUE] Task queue worker loop started",
                  "[QUEUE] Executing task: Custom", "[QUEUE] Task completed successfully: Custom",
                  "[QUEUE] Task queue worker loop stopped", "[QUEUE] Task queue worker stopped"}));
  std::vector<std::string> lines = log.messages("INFO");
  // Gives the index of the first equal message. Only the order of enqueue, execution and
  // completion is fixed, so those pairs are compared separately.
  auto position = [&lines](const std::string& message) {
    return std::find(lines.begin(), lines.end(), message) - lines.begin();
  };
  EXPECT_LT(position("[QUEUE] Task enqueued: Custom"), position("[QUEUE] Executing task: Custom"));
  EXPECT_LT(position("[QUEUE] Executing task: Custom"),
            position("[QUEUE] Task completed successfully: Custom"));
}

}  // namespace
}  // namespace veltrin
