#pragma once

// A fixed set of worker threads taking jobs in the order handed in.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrin {

class WorkerPool {
 public:
  // Starts `workers` threads (at least one).
  explicit WorkerPool(std::size_t workers);
  // Shuts down, waiting for every job handed in.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` for the next free worker. Raises std::runtime_error "cannot
  // schedule new jobs after shutdown" once shut down. A job that raises is
  // dropped; jobs are expected to deal with their own errors.
  void submit(std::function<void()> job);

  // Waits until every job handed in so far has ended; the pool stays usable.
  void wait_idle();

  // Takes no more jobs, waits for those handed in, then ends the threads.
  // Safe to repeat; any thread but a worker may call it.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t busy_ = 0;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace veltrin
