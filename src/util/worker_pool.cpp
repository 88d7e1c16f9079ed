/*
 * Runs jobs on threads that share a queue and a table of running jobs, both guarded by mutex_. A
 * worker moves a job from queue to table under one hold of the lock, runs it unlocked, then
 * removes its entry, so the pool is idle exactly when both are empty.
 */
#include "util/worker_pool.h"

#include <stdexcept>

namespace veltrin {

WorkerPool::WorkerPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(std::function<void()> job, NotRun not_run) {
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) throw std::runtime_error("cannot schedule new jobs after shutdown");
    jobs_.push_back({std::move(job), std::move(not_run)});
  }
  job_ready_.notify_one();
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  // A job must not wait here: its own entry in running_ would keep the condition false.
  idle_.wait(lock, [this] { return jobs_.empty() && running_.empty(); });
}

bool WorkerPool::finish(std::chrono::milliseconds wait) {
  std::deque<Job> dropped;
  std::vector<NotRun> abandoned;
  {
    std::unique_lock lock(mutex_);
    if (idle_.wait_for(lock, wait, [this] { return jobs_.empty() && running_.empty(); }))
      return true;
    dropped.swap(jobs_);
    for (const auto& [run, not_run] : running_) abandoned.push_back(not_run);
  }
  // Called without the lock, so a callback can use the pool. Jobs already started are not stopped.
  for (const Job& job : dropped) {
    if (job.not_run) job.not_run(false);
  }
  for (const NotRun& not_run : abandoned) {
    if (not_run) not_run(true);
  }
  return false;
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  job_ready_.notify_all();
  // Joined without the lock, which the workers need to empty the queue.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    job_ready_.wait(lock, [this] { return shutting_down_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // shutting down with nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    std::uint64_t run = ++runs_;
    running_.emplace(run, std::move(job.not_run));
    lock.unlock();
    // An exception leaving the thread's function would end the process.
    try {
      job.run();
    } catch (...) {
    }
    lock.lock();
    running_.erase(run);
    if (jobs_.empty() && running_.empty()) idle_.notify_all();
  }
}

}  // namespace veltrin
