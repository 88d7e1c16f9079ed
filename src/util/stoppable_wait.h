#pragma once

// A wait that a stop request from another thread ends at once.

#include <chrono>
#include <stop_token>

namespace veltrin {

// Waits `duration`, or less when `stop` is requested meanwhile (also before
// the call). True when the whole wait passed, false when a stop ended it.
bool wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop);

}  // namespace veltrin
