/*
 * Supplies the current time and converts moments to and from Unix seconds and calendar fields. A
 * moment fixed by a test lives in file-wide state: the atomic flag lets now() skip the mutex while
 * nothing is fixed, and the mutex guards the moment itself. Calendar conversions pass through
 * time_t and so work in whole seconds.
 */
#include "util/clock.h"

#include <atomic>
#include <mutex>

namespace veltrin::clock {
namespace {

std::mutex fixed_mutex;
std::optional<TimePoint> fixed_moment;
std::atomic<bool> is_fixed{false};

}  // namespace

TimePoint now() {
  if (!is_fixed.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
  std::lock_guard lock(fixed_mutex);
  // The moment may have been cleared between the flag check and the lock, hence the fallback.
  return fixed_moment.value_or(std::chrono::system_clock::now());
}

void set_now_for_test(std::optional<TimePoint> moment) {
  std::lock_guard lock(fixed_mutex);
  fixed_moment = moment;
  is_fixed.store(moment.has_value(), std::memory_order_release);
}

double unix_seconds(TimePoint moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

TimePoint from_unix_seconds(double seconds) {
  return TimePoint(
      std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

std::tm local_fields(TimePoint moment) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm fields{};
#ifdef _WIN32
  // The two platforms take the same arguments in opposite order.
  localtime_s(&fields, &seconds);
#else
  localtime_r(&seconds, &fields);
#endif
  return fields;
}

std::tm utc_fields(TimePoint moment) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm fields{};
#ifdef _WIN32
  gmtime_s(&fields, &seconds);
#else
  gmtime_r(&seconds, &fields);
#endif
  return fields;
}

TimePoint from_local_fields(std::tm fields) {
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

std::chrono::minutes utc_offset(TimePoint moment) {
  // Counts minutes with the date included, so midnight does no harm: local 00:30 on 2 January
  // against 23:30 UTC on 1 January gives 60, not -1380.
  auto minutes_since_epoch = [](const std::tm& fields) {
    std::chrono::year_month_day day{std::chrono::year(fields.tm_year + 1900),
                                    std::chrono::month(static_cast<unsigned>(fields.tm_mon + 1)),
                                    std::chrono::day(static_cast<unsigned>(fields.tm_mday))};
    return std::chrono::sys_days(day).time_since_epoch() + std::chrono::hours(fields.tm_hour) +
           std::chrono::minutes(fields.tm_min);
  };
  return std::chrono::duration_cast<std::chrono::minutes>(
      minutes_since_epoch(local_fields(moment)) - minutes_since_epoch(utc_fields(moment)));
}

std::string format_local(TimePoint moment, const char* pattern) {
  std::tm fields = local_fields(moment);
  char text[128];
  // strftime returns 0 when the text and its terminator exceed 128 bytes, so such a result comes
  // back empty.
  std::size_t length = std::strftime(text, sizeof text, pattern, &fields);
  return std::string(text, length);
}

}  // namespace veltrin::clock
