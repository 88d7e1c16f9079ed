#pragma once

// Local wall-clock hours as the scheduler sees them: where an hour and a
// minute begin, and which listed hours began within a stretch of time.

#include <vector>

#include "util/clock.h"

namespace veltrin {

// The moment the local hour (minute) holding `moment` began.
clock::TimePoint start_of_local_hour(clock::TimePoint moment);
clock::TimePoint start_of_minute(clock::TimePoint moment);

// The moments minute 0 of a local hour among `hours` began, strictly after
// `after` and strictly before `before`, oldest first. An hour the clock
// passes twice (daylight saving ends) is there twice, one it skips is not.
// The work grows with the stretch (one look every 15 minutes): callers bound it.
std::vector<clock::TimePoint> listed_hours_between(clock::TimePoint after, clock::TimePoint before,
                                                   const std::vector<int>& hours);

}  // namespace veltrin
