#pragma once

// Stop requests from outside the program: Ctrl-C in its console, or a service
// manager asking it to end (SIGINT and SIGTERM; console control events on Windows).

#include <functional>

namespace veltrin::stop_requests {

// From now on each stop request calls `on_stop` on a thread of the watcher's
// own (never inside a signal handler) instead of ending the process at once.
// Call once per process.
void watch(std::function<void()> on_stop);

}  // namespace veltrin::stop_requests
