/*
 * Does the calendar arithmetic for the export's days, going through year, month and day fields and
 * back to a day count.
 */
#include "features/price_days.h"

#include <fmt/format.h>

#include "util/clock.h"

namespace veltrin {

Day add_months(Day day, int months) {
  std::chrono::year_month_day date{day};
  std::chrono::year_month target = date.year() / date.month() + std::chrono::months(months);
  // For 31 January 2025 plus one month the target is February, its last day is 28, and min(31, 28)
  // gives 28 February.
  std::chrono::day last = (target / std::chrono::last).day();
  return std::chrono::sys_days{target / std::min(date.day(), last)};
}

std::string day_text(Day day) {
  std::chrono::year_month_day date{day};
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
}

Day local_day(std::chrono::system_clock::time_point moment) {
  std::tm fields = clock::local_fields(moment);
  // std::tm counts years from 1900 and months from 0.
  return std::chrono::sys_days{std::chrono::year{fields.tm_year + 1900} /
                               std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)} /
                               std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
}

}  // namespace veltrin
