/*
 * Turns local wall-clock fields into a time point and pins the program's clock to it.
 */
#include "support/fixed_clock.h"

#include <ctime>

namespace veltrin::test {

clock::TimePoint local_time(int year, int month, int day, int hour, int minute, int second,
                            int micros) {
  std::tm fields{};
  // tm counts years from 1900 and months from 0, so March 2025 is 125 and 2.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // Leaves open whether daylight saving applies.
  fields.tm_isdst = -1;
  return clock::from_local_fields(fields) + std::chrono::microseconds(micros);
}

FixedLocalClock::FixedLocalClock(int year, int month, int day, int hour, int minute, int second) {
  clock::set_now_for_test(local_time(year, month, day, hour, minute, second));
}

FixedLocalClock::~FixedLocalClock() { clock::set_now_for_test(std::nullopt); }

}  // namespace veltrin::test
