#include "core/tasks/listed_hours.h"

#include <algorithm>
#include <chrono>

namespace veltrin {
namespace {

// Every time zone is a whole number of quarter hours from UTC, so each local
// hour begins on a quarter hour of UTC.
constexpr auto kQuarter = std::chrono::minutes(15);

}  // namespace

clock::TimePoint start_of_minute(clock::TimePoint moment) {
  auto whole = std::chrono::floor<std::chrono::seconds>(moment);
  return whole - std::chrono::seconds(clock::local_fields(moment).tm_sec);
}

clock::TimePoint start_of_local_hour(clock::TimePoint moment) {
  return start_of_minute(moment) - std::chrono::minutes(clock::local_fields(moment).tm_min);
}

std::vector<clock::TimePoint> listed_hours_between(clock::TimePoint after, clock::TimePoint before,
                                                   const std::vector<int>& hours) {
  std::vector<clock::TimePoint> found;
  auto at = std::chrono::floor<std::chrono::minutes>(after);
  at -= at.time_since_epoch() % kQuarter;
  for (at += kQuarter; at < before; at += kQuarter) {
    if (at <= after) continue;
    std::tm fields = clock::local_fields(at);
    if (fields.tm_min == 0 && fields.tm_sec == 0 &&
        std::find(hours.begin(), hours.end(), fields.tm_hour) != hours.end()) {
      found.push_back(at);
    }
  }
  return found;
}

}  // namespace veltrin
