/*
 * Runs queued tasks one after another on a single worker thread. enqueue() appends under mutex_
 * and wakes the worker, whose loop takes the front task, executes it, records the outcome in the
 * task and tells the finished listeners. The same mutex guards the queue, the flags, the current
 * task and the counters, and it is released before task or listener code runs, so that code may
 * call back into the queue. Stopping is a flag the worker looks at between tasks; a running task
 * is never interrupted by force.
 */
#include "core/tasks/task_queue.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

namespace veltrin {

TaskQueue::TaskQueue(ComponentLogger logger, std::chrono::milliseconds stop_wait)
    : logger_(std::move(logger)), stop_wait_(stop_wait) {
  logger_.info("Task queue initialized");
}

// The join has no time limit, unlike the wait in stop(): a running task is finished first, while
// tasks still waiting are dropped without being run or reported.
TaskQueue::~TaskQueue() {
  // Only test-made queues are destroyed; the process-wide one lives to the end.
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  wake_worker_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TaskQueue::add_finished_listener(FinishedListener listener) {
  std::lock_guard lock(mutex_);
  finished_listeners_.push_back(std::move(listener));
}

void TaskQueue::add_started_listener(StartedListener listener) {
  std::lock_guard lock(mutex_);
  started_listeners_.push_back(std::move(listener));
}

void TaskQueue::tell_started(const Task& task) {
  std::vector<StartedListener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy because mutex_ is not recursive: a listener that calls get_status() while
    // the lock was held would deadlock. One listener's exception is logged and the next is still
    // told.
    listeners = started_listeners_;
  }
  for (const StartedListener& listener : listeners) {
    try {
      listener(task);
    } catch (const std::exception& error) {
      logger_.error(
          fmt::format("Error reporting the start of task {}: {}", task.name(), error.what()));
    }
  }
}

void TaskQueue::tell_finished(const Task& task, TaskEnd end) {
  std::vector<FinishedListener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = finished_listeners_;
  }
  for (const FinishedListener& listener : listeners) {
    try {
      listener(task, end);
    } catch (const std::exception& error) {
      logger_.error(
          fmt::format("Error reporting the end of task {}: {}", task.name(), error.what()));
    }
  }
}

bool TaskQueue::enqueue(std::shared_ptr<Task> task) {
  std::string name = task ? task->name() : "None";
  try {
    // Thrown only to reach the handler below, so a null task is logged as "None" and returns false
    // like any other failure.
    if (!task) throw std::invalid_argument("no task given");
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(task);
      ++total_enqueued_;
      statistics_queue_length_ = static_cast<std::int64_t>(waiting_.size());
    }
    wake_worker_.notify_one();
    logger_.info("Task enqueued: " + name);
    return true;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Failed to enqueue task {}: {}", name, error.what()));
    return false;
  }
}

bool TaskQueue::start() {
  try {
    std::unique_lock lock(mutex_);
    stop_requested_ = false;
    if (worker_alive_) {
      // A stopping worker that is still finishing its task simply carries on.
      lock.unlock();
      logger_.warning("Task queue worker is already running");
      return true;
    }
    // A worker that has ended leaves its thread joinable until it is joined, and assigning a new
    // thread over a joinable one terminates the program.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread(&TaskQueue::worker_loop, this);
    // Set while the lock is still held. The new worker needs the same lock before it can clear the
    // flag, so its false cannot be overwritten by this true.
    worker_alive_ = true;
    lock.unlock();
    logger_.info("Task queue worker started");
    return true;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Failed to start task queue worker: {}", error.what()));
    return false;
  }
}

Result<void> TaskQueue::stop() {
  try {
    std::unique_lock lock(mutex_);
    stop_requested_ = true;
    wake_worker_.notify_all();
    // The wait gives up the lock, which the worker needs to finish its task and clear
    // worker_alive_. With no worker alive the condition already holds and this returns at once.
    worker_ended_.wait_for(lock, stop_wait_, [this] { return !worker_alive_; });
    if (worker_alive_) {
      std::string task = current_task_ ? current_task_->name() : "no task";
      lock.unlock();
      std::string line =
          fmt::format("Task queue worker still running {} after {} ms; it ends when that task does",
                      task, stop_wait_.count());
      logger_.warning(line);
      return Failure{FailureKind::timed_out, line};
    }
    // Joining under the lock does not deadlock: clearing worker_alive_ is the last thing the
    // worker does with the mutex, and it was seen cleared here.
    if (worker_.joinable()) worker_.join();
    lock.unlock();
    logger_.info("Task queue worker stopped");
    return {};
  } catch (const std::exception& error) {
    std::string line = fmt::format("Error stopping task queue worker: {}", error.what());
    logger_.error(line);
    return Failure{FailureKind::internal, line};
  }
}

Result<void> TaskQueue::shut_down() {
  std::shared_ptr<Task> running;
  {
    std::lock_guard lock(mutex_);
    running = current_task_;
  }
  // Called before stop() so the task can use the whole wait to wind down, and outside the lock
  // because it runs the task's own code. The shared pointer keeps the task alive even if it ends
  // in between.
  if (running) running->request_stop();
  Result<void> stopped = stop();
  std::deque<std::shared_ptr<Task>> not_run;
  std::shared_ptr<Task> abandoned;
  {
    std::lock_guard lock(mutex_);
    not_run.swap(waiting_);
    statistics_queue_length_ = 0;
    // Setting abandoned_task_ under the lock tells the worker, should the run still return, that
    // this task's end is reported here and not by it.
    if (worker_alive_) abandoned = abandoned_task_ = current_task_;
  }
  for (const std::shared_ptr<Task>& task : not_run) {
    // These tasks become failed without a start time, and total_failed_ does not count them, so
    // completed plus failed can stay below total_enqueued.
    task->mark_completed(false, "Not run: the program stopped");
    logger_.warning("Task not run, the program stopped: " + task->name());
    tell_finished(*task, TaskEnd::cancelled);
  }
  if (abandoned) {
    logger_.warning("Task abandoned, the program stopped while it ran: " + abandoned->name());
    abandoned->abandon();
    tell_finished(*abandoned, TaskEnd::cancelled);
  }
  return stopped;
}

nlohmann::ordered_json TaskQueue::get_status() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json status;
  status["worker_running"] = worker_alive_;
  status["queue_length"] = waiting_.size();
  // to_dict() takes the task's lock while the queue's is held. Keep that order: code holding a
  // task's lock must not then ask for mutex_.
  status["current_task"] = current_task_ ? current_task_->to_dict() : nlohmann::ordered_json();
  status["statistics"] = {{"total_enqueued", total_enqueued_},
                          {"total_completed", total_completed_},
                          {"total_failed", total_failed_},
                          {"queue_length", statistics_queue_length_}};
  return status;
}

bool TaskQueue::is_running() const {
  std::lock_guard lock(mutex_);
  return worker_alive_;
}

std::size_t TaskQueue::get_queue_length() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

bool TaskQueue::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return became_idle_.wait_for(lock, timeout,
                               [this] { return waiting_.empty() && !current_task_; });
}

void TaskQueue::worker_loop() {
  logger_.info("Task queue worker loop started");
  while (std::shared_ptr<Task> task = take_next()) {
    try {
      execute_task(task);
    } catch (const std::exception& error) {
      logger_.error(fmt::format("Unexpected error in worker loop: {}", error.what()));
    }
    bool was_abandoned = false;
    {
      std::lock_guard lock(mutex_);
      was_abandoned = abandoned_task_ == task;
    }
    // An abandoned task was reported as cancelled when the program stopped.
    if (!was_abandoned) tell_finished(*task, TaskEnd::finished);
    std::lock_guard lock(mutex_);
    current_task_.reset();
    if (waiting_.empty()) became_idle_.notify_all();
  }
  logger_.info("Task queue worker loop stopped");
  std::lock_guard lock(mutex_);
  worker_alive_ = false;
  worker_ended_.notify_all();
}

// The next task, made current; null once a stop has been asked for. The stop
// flag is looked at under the lock that start() takes, so a start that comes
// while the worker finishes its last task keeps this worker going.
std::shared_ptr<Task> TaskQueue::take_next() {
  std::unique_lock lock(mutex_);
  while (!stop_requested_) {
    // The condition also holds when a stop is asked for, hence the second look at the flag: a stop
    // wins over waiting tasks, which stay in the queue. A second without either just goes round
    // the loop again.
    if (wake_worker_.wait_for(lock, std::chrono::seconds(1),
                              [this] { return stop_requested_ || !waiting_.empty(); }) &&
        !stop_requested_) {
      current_task_ = waiting_.front();
      waiting_.pop_front();
      statistics_queue_length_ = static_cast<std::int64_t>(waiting_.size());
      return current_task_;
    }
  }
  return nullptr;
}

void TaskQueue::execute_task(const std::shared_ptr<Task>& task) {
  logger_.info("Executing task: " + task->name());
  task->mark_started();
  tell_started(*task);
  // Declared outside the try because the outcome is used after it, and optional because there is
  // none until execute() returns.
  std::optional<Result<void>> run;
  try {
    run.emplace(task->execute());
  } catch (const std::exception& error) {
    record_exception(*task, error);
    return;
  } catch (...) {
    record_exception(*task, std::runtime_error("unknown error"));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++(*run ? total_completed_ : total_failed_);
  }
  if (*run) {
    // mark_completed() replaces the stored result, so the one the run set is read first and handed
    // back; without it a successful task would lose its result.
    task->mark_completed(true, std::nullopt, task->result());
    logger_.info("Task completed successfully: " + task->name());
  } else {
    task->mark_failed(run->failure());
    logger_.error(
        fmt::format("Task failed: {} - {}", task->name(), task->error_message().value_or("None")));
  }
}

void TaskQueue::record_exception(Task& task, const std::exception& error) {
  {
    std::lock_guard lock(mutex_);
    ++total_failed_;
  }
  // No Failure is stored for an exception, so failure_kind() gives internal and failure_reason()
  // falls back to this message.
  task.mark_completed(false, fmt::format("Exception during task execution: {}", error.what()));
  logger_.error(fmt::format("Task {} failed with exception: {}", task.name(), error.what()), error);
}

}  // namespace veltrin
