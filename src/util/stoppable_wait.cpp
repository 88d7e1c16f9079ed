#include "util/stoppable_wait.h"

#include <condition_variable>
#include <mutex>

namespace veltrin {

// A callback of our own and a plain condition variable: the stop-token wait of
// condition_variable_any never woke under MinGW's threads (seen under Wine).
bool wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable woken;
  bool stopped = false;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mutex);
    stopped = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  woken.wait_for(lock, duration, [&stopped] { return stopped; });
  return !stopped;
}

}  // namespace veltrin
