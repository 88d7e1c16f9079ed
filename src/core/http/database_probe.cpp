/*
 * Lets concurrent askers share one connection attempt: whoever finds a check due starts it on the
 * worker, and all wait for the same deadline. The mutex guards the shared state but is released
 * while connecting, so a slow database does not block askers on the lock.
 */
#include "core/http/database_probe.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace veltrin {

DatabaseProbe::DatabaseProbe(Connect connect, std::chrono::milliseconds answer_wait)
    : connect_(std::move(connect)), answer_wait_(answer_wait) {}

DatabaseProbe::Outcome DatabaseProbe::latest() {
  std::unique_lock lock(mutex_);
  clock::TimePoint now = clock::now();
  bool due = !started_at_ || now < *started_at_ || now - *started_at_ >= kInterval;
  if (due && !checking_) {
    checking_ = true;
    started_at_ = now;
    answer_by_ = std::chrono::steady_clock::now() + answer_wait_;
    worker_.submit([this] { run_check(); });
  }
  // With a wait of 3 s, an asker arriving 2 s after the start waits at most 1 s more, and one
  // arriving after the deadline not at all.
  checked_.wait_until(lock, answer_by_, [this] { return !checking_; });
  if (checking_) {
    std::chrono::duration<double> waited = answer_wait_;
    return {Failure{FailureKind::timed_out,
                    fmt::format("no answer from the database within {} s", waited.count())},
            *started_at_};
  }
  return *last_;
}

void DatabaseProbe::run_check() {
  clock::TimePoint started;
  {
    std::lock_guard lock(mutex_);
    started = *started_at_;
  }
  Result<void> connected;
  try {
    connected = connect_();
  } catch (const std::exception& error) {
    connected = Failure{FailureKind::internal, error.what()};
  }
  std::lock_guard lock(mutex_);
  last_ = Outcome{std::move(connected), started};
  checking_ = false;
  checked_.notify_all();
}

}  // namespace veltrin
