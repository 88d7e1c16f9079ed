#pragma once

// The single-worker first-in-first-out queue that runs every long task.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/log/logger.h"
#include "core/tasks/task.h"
#include "util/result.h"

namespace veltrin {

// How a task's turn ended: it ran to its end, or the program stopped first
// (not run, or abandoned while it ran).
enum class TaskEnd { finished, cancelled };

// Runs tasks one at a time, in enqueue order, on one worker thread. Every
// operation may be called from any thread; none of them waits for a task.
class TaskQueue {
 public:
  static constexpr std::chrono::milliseconds default_stop_wait = std::chrono::seconds(5);

  // Logs through `logger`. `stop_wait` bounds how long stop() waits for the worker.
  explicit TaskQueue(ComponentLogger logger,
                     std::chrono::milliseconds stop_wait = default_stop_wait);
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Told once of every task whose turn ended: on the worker after the run, or
  // on the thread of shut_down() for a task cancelled. Must not block for
  // long. Add listeners before start().
  using FinishedListener = std::function<void(const Task& task, TaskEnd end)>;
  void add_finished_listener(FinishedListener listener);
  // Told on the worker as each task begins to run. Same rules as above.
  using StartedListener = std::function<void(const Task& task)>;
  void add_started_listener(StartedListener listener);

  // Appends the task; never waits, needs no running worker. False on failure.
  bool enqueue(std::shared_ptr<Task> task);

  // Starts the worker; with a worker alive only warns. True unless starting failed.
  bool start();

  // Asks the worker to end after its current task and waits at most `stop_wait`.
  // Waiting tasks stay queued. Fails, saying which task still runs, when the
  // worker outlived the wait (it then ends after that task).
  Result<void> stop();

  // stop() for the program's end: the running task is first asked to stop
  // (Task::request_stop()), every waiting task is failed as not run, and a
  // task still running after the wait is abandoned (Task::abandon()); each is
  // logged by name. Fails like stop().
  Result<void> shut_down();

  // worker_running, queue_length, current_task, statistics: one consistent snapshot.
  nlohmann::ordered_json get_status() const;

  bool is_running() const;
  std::size_t get_queue_length() const;

  // Waits until no task is waiting or running, at most `timeout`; whether that
  // came. Waiting tasks only finish while a worker runs.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  void worker_loop();
  std::shared_ptr<Task> take_next();
  void execute_task(const std::shared_ptr<Task>& task);
  void record_exception(Task& task, const std::exception& error);
  void tell_finished(const Task& task, TaskEnd end);
  void tell_started(const Task& task);

  ComponentLogger logger_;
  const std::chrono::milliseconds stop_wait_;
  mutable std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::condition_variable worker_ended_;
  mutable std::condition_variable became_idle_;
  std::deque<std::shared_ptr<Task>> waiting_;
  std::thread worker_;
  bool worker_alive_ = false;
  bool stop_requested_ = false;
  std::shared_ptr<Task> current_task_;
  std::shared_ptr<Task> abandoned_task_;
  std::vector<FinishedListener> finished_listeners_;
  std::vector<StartedListener> started_listeners_;
  std::int64_t total_enqueued_ = 0;
  std::int64_t total_completed_ = 0;
  std::int64_t total_failed_ = 0;
  std::int64_t statistics_queue_length_ = 0;
};

}  // namespace veltrin
