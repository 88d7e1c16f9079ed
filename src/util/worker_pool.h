#pragma once

// A fixed set of worker threads taking jobs in the order handed in.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrin {

class WorkerPool {
 public:
  // Told that a job will not run to its end because the pool finished without
  // it: `started` says whether it had begun.
  using NotRun = std::function<void(bool started)>;

  // Starts `workers` threads (at least one).
  explicit WorkerPool(std::size_t workers);
  // Shuts down, waiting for every job handed in.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` for the next free worker. Raises std::runtime_error "cannot
  // schedule new jobs after shutdown" once shut down. A job that raises is
  // dropped; jobs are expected to deal with their own errors.
  void submit(std::function<void()> job, NotRun not_run = {});

  // Waits until every job handed in so far has ended; the pool stays usable.
  void wait_idle();

  // For the program's end: the workers go on with the jobs handed in for at
  // most `wait`; then the jobs not yet started are dropped, and every job that
  // will not end here is told through its NotRun. True when all of them ended.
  // The pool stays usable.
  bool finish(std::chrono::milliseconds wait);

  // Takes no more jobs, waits for those handed in, then ends the threads.
  // Safe to repeat; any thread but a worker may call it.
  void shutdown();

 private:
  struct Job {
    std::function<void()> run;
    NotRun not_run;
  };

  void work();

  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::map<std::uint64_t, NotRun> running_;  // by a number of each run
  std::uint64_t runs_ = 0;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace veltrin
