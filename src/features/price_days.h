#pragma once

// The days of a price export: from today to the same day some calendar months
// ahead, clipped to the end of a shorter month.

#include <chrono>
#include <string>

namespace veltrin {

using Day = std::chrono::sys_days;

// `day` moved `months` calendar months (negative: back), keeping the day of
// the month or taking the target month's last day when it is shorter.
Day add_months(Day day, int months);

// dd.mm.yyyy, as the database function, the log and batch descriptions take it.
std::string day_text(Day day);

// The local calendar day of `moment`.
Day local_day(std::chrono::system_clock::time_point moment);

}  // namespace veltrin
