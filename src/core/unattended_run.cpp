/*
 * Brings the services up in two steps, the second being the price intake, which a setting can
 * leave stopped while the rest keeps running.
 */
#include "core/unattended_run.h"

#include <exception>

namespace veltrin {

UnattendedRun::UnattendedRun(ServiceSources sources) : services_(std::move(sources)) {}

Result<void> UnattendedRun::start_services() {
  try {
    services_.create();
    services_.reload_settings();
  } catch (const std::exception& error) {
    return Failure{FailureKind::bad_input, error.what()};
  }
  // Outside the try: an exception from here reaches the caller instead of becoming a bad_input
  // failure.
  services_.start();
  return {};
}

Result<void> UnattendedRun::start() {
  Result<void> started = start_services();
  if (!started) return started;
  ComponentLogger log = services_.logger_manager().get_veltrin_logger();
  if (services_.settings()->get_int("auto_start_server", "settings", 1) != 1) {
    log.info("Running without a window; the price intake stays stopped (auto_start_server is off)");
    return {};
  }
  Result<void> listening = services_.start_server();
  // start_services() has succeeded by now, so the running services are stopped before the failure
  // goes back.
  if (!listening) {
    stop();
    return listening;
  }
  log.info("Running without a window");
  return {};
}

void UnattendedRun::stop() { services_.stop(); }

}  // namespace veltrin
