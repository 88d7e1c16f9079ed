#include "app/service_handover.h"

#include <fmt/format.h>

#include "app/service_main.h"
#include "core/log/logger.h"
#include "util/instance_lock.h"
#include "util/service_manager.h"

namespace veltrin {

Result<void> ServiceHandover::take_over(const std::filesystem::path& instance_lock) {
  service_manager::ServiceState service = service_manager::query(kServiceName);
  if (!service.running) return {};
  // A running process's id is not reused, so the lock file naming it means
  // the service works in this folder.
  std::optional<long> holder = files::InstanceLock::holder_pid(instance_lock);
  if (!holder || *holder != service.process_id) return {};
  running_since_ = service.running_since;
  auto asked = std::chrono::steady_clock::now();
  Result<void> stopped = service_manager::stop(kServiceName, kStopWait);
  if (!stopped) return stopped;
  taken_over_ = true;
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  get_gui_logger().info(
      fmt::format("The window takes the work over from the {} service, stopped in {} ms",
                  kServiceName, took.count()));
  return {};
}

void ServiceHandover::give_back() {
  if (!taken_over_) return;
  taken_over_ = false;
  // Said before the start: from then on the service writes the log.
  get_gui_logger().info(
      fmt::format("The window gives the work back to the {} service", kServiceName));
  Result<void> started = service_manager::start(kServiceName);
  if (!started)
    get_gui_logger().error(fmt::format("The {} service could not be started again: {}",
                                       kServiceName, started.reason()));
}

}  // namespace veltrin
