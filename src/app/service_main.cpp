#include "app/service_main.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/unattended_run.h"
#include "features/process_services.h"
#include "util/service_manager.h"
#include "util/stop_requests.h"
#include "util/system_log.h"

namespace veltrin {
namespace {

constexpr auto kRestartAfterCrash = std::chrono::minutes(1);

void report_start_failure(const std::string& reason) {
  std::string message = "Veltrin could not start without a window: " + reason;
  try {
    get_veltrin_logger().error(message);
  } catch (const std::exception&) {
    // The log itself could not be made: the system's log below still has it.
  }
  system_log::report_error(kServiceName, message);
}

Result<void> start_service_work(UnattendedRun& run) {
  Result<void> started = run.start();
  if (!started) {
    report_start_failure(started.reason());
    return started;
  }
  // The installer cannot set this itself; a failure here costs only the restart.
  Result<void> restart = service_manager::restart_after_crash(kServiceName, kRestartAfterCrash);
  if (!restart) get_veltrin_logger().warning(restart.reason());
  return {};
}

// Without a service manager: from a console, or under systemd.
int run_until_stop_requested(UnattendedRun& run) {
  // Static: a late request may still come while the process ends.
  static std::mutex mutex;
  static std::condition_variable stop_requested;
  static bool stopping = false;
  stop_requests::watch([] {
    std::lock_guard lock(mutex);
    stopping = true;
    stop_requested.notify_all();
  });
  Result<void> started = run.start();
  if (!started) {
    report_start_failure(started.reason());
    return 1;
  }
  std::unique_lock lock(mutex);
  stop_requested.wait(lock, [] { return stopping; });
  lock.unlock();
  run.stop();
  return 0;
}

}  // namespace

int run_without_window() {
  UnattendedRun run(process_wide_services());
  std::optional<int> as_service = service_manager::run_as_service(
      kServiceName,
      {.start = [&] { return start_service_work(run); }, .stop = [&] { run.stop(); }});
  if (as_service) return *as_service;
  return run_until_stop_requested(run);
}

}  // namespace veltrin
