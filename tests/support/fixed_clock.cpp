#include "support/fixed_clock.h"

#include <ctime>

#include "util/clock.h"

namespace veltrin::test {

FixedLocalClock::FixedLocalClock(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  clock::set_now_for_test(std::chrono::system_clock::from_time_t(std::mktime(&fields)));
}

FixedLocalClock::~FixedLocalClock() { clock::set_now_for_test(std::nullopt); }

}  // namespace veltrin::test
