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
// The moment `seconds` after 1970-01-01 00:00 UTC.
TimePoint from_unix_seconds(double seconds);

// Calendar fields of `moment` in local time and in UTC.
std::tm local_fields(TimePoint moment);
std::tm utc_fields(TimePoint moment);

// The moment of local calendar fields; fields out of range are carried over
// (day 32 of January is 1 February). tm_isdst -1 lets the system decide.
TimePoint from_local_fields(std::tm fields);

// How far local time at `moment` is ahead of UTC (negative west of Greenwich).
std::chrono::minutes utc_offset(TimePoint moment);

// `moment` in local time formatted with a strftime pattern.
std::string format_local(TimePoint moment, const char* pattern);

}  // namespace veltrin::clock
