#pragma once

// The wait a server asks of its client in a Retry-After header.

#include <chrono>
#include <optional>
#include <string_view>

#include "util/clock.h"

namespace veltrin::http {

// How long after `now` the server wants the next request: a whole number of
// seconds ("120"), or an HTTP date in any of its three forms, a moment already
// past giving zero. Nothing when the value is neither. A number too large for
// any sensible wait gives about 31 years instead of overflowing.
std::optional<std::chrono::milliseconds> retry_after_delay(std::string_view value,
                                                           clock::TimePoint now);

}  // namespace veltrin::http
