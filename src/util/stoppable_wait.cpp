#include "util/stoppable_wait.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace veltrin {

#ifdef _WIN32

// Polled in short slices: MinGW's std::stop_callback signals a callback's end
// through an atomic wait that can miss its wake-up, so a callback run by the
// stopping thread left its destructor, and with it the wait, blocked for good
// (seen under Wine, with condition_variable_any's stop-token wait too).
bool wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSlice(20);
  const Clock::time_point end = Clock::now() + duration;
  while (!stop.stop_requested()) {
    Clock::time_point now = Clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kSlice));
  }
  return false;
}

#else

bool wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

#endif

}  // namespace veltrin
