#pragma once

// The one clock of the program: local wall-clock time and UTC, settable by tests.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace veltrin::clock {

using TimePoint = std::chrono::system_clock::time_point;

// The current moment, or the moment a test has fixed.
TimePoint now();

// Fixes now() at `moment` (tests only); nothing restores the real clock.
void set_now_for_test(std::optional<TimePoint> moment);

// Seconds since 1970-01-01 00:00 UTC, with fractions.
double unix_seconds(TimePoint moment = now());

// Calendar fields of `moment` in local time and in UTC.
std::tm local_fields(TimePoint moment);
std::tm utc_fields(TimePoint moment);

// `moment` in local time formatted with a strftime pattern.
std::string format_local(TimePoint moment, const char* pattern);

}  // namespace veltrin::clock
