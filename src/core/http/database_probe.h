#pragma once

// The database check behind GET /health: one connection made as the loads
// make theirs, at most once per interval however often it is asked, on a
// thread of its own, so that a database that does not answer holds an asker
// for no longer than the answer wait. Any thread may ask.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "util/clock.h"
#include "util/result.h"
#include "util/worker_pool.h"

namespace veltrin {

class DatabaseProbe {
 public:
  // Opens one connection and closes it again; why not, when it cannot.
  using Connect = std::function<Result<void>()>;
  static constexpr std::chrono::seconds kInterval{10};
  static constexpr std::chrono::milliseconds kAnswerWait{3000};

  explicit DatabaseProbe(Connect connect, std::chrono::milliseconds answer_wait = kAnswerWait);
  // Waits for a check in progress.
  ~DatabaseProbe() = default;

  struct Outcome {
    Result<void> connected;
    clock::TimePoint checked_at;  // when the check that gave it began
  };

  // The last check's outcome. A new check begins when none has begun within
  // the interval by the program's clock (or the clock went back); the call
  // waits for it until the answer wait after its start. A check still
  // running then fails timed_out.
  Outcome latest();

 private:
  void run_check();

  const Connect connect_;
  const std::chrono::milliseconds answer_wait_;
  std::mutex mutex_;
  std::condition_variable checked_;
  std::optional<Outcome> last_;
  std::optional<clock::TimePoint> started_at_;  // of the last check begun
  std::chrono::steady_clock::time_point answer_by_;
  bool checking_ = false;
  WorkerPool worker_{1};  // last: ends before what its check uses
};

}  // namespace veltrin
