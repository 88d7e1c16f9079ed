#pragma once

// The Windows service manager, from both sides: the program running as a
// service, and the window stopping and starting that service. Elsewhere there
// is no such manager (systemd only starts and signals the program), and the
// calls say so.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace veltrin::service_manager {

// What the service runs, on the service manager's thread: `start` brings the
// work up and says why it could not; `stop` takes it down again.
struct ServiceWork {
  std::function<Result<void>()> start;
  std::function<void()> stop;
};

// Runs `work` as the service `name` (ASCII) under the service manager: tells
// it "running" once `start` succeeded, runs `stop` on a stop request or at
// system shutdown while telling it the stop goes on, then "stopped". A failed
// `start` stops the service with exit code 1. Returns the exit code once the
// service stopped; absent when the process was not started by a service
// manager (from a console, or not on Windows): the caller runs the work itself.
std::optional<int> run_as_service(const std::string& name, ServiceWork work);

// Asks the service manager to start the service `name` again `delay` after it
// ended without being asked to (a crash), the first three times in a day.
Result<void> restart_after_crash(const std::string& name, std::chrono::seconds delay);

struct ServiceState {
  bool installed = false;
  bool running = false;
  long process_id = 0;  // 0 unless running
  // When its process started; absent unless running and readable.
  std::optional<std::chrono::system_clock::time_point> running_since;
};

// The state of the service `name`; not installed where there is no service
// manager or no such service.
ServiceState query(const std::string& name);

// Stops the service `name` and waits at most `wait` for it to end. Refused
// (FailureKind::refused) when this user may not stop it; timed out when it
// did not end in time.
Result<void> stop(const std::string& name, std::chrono::milliseconds wait);

// Starts the service `name` without waiting for it to run.
Result<void> start(const std::string& name);

}  // namespace veltrin::service_manager
