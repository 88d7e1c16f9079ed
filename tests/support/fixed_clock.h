#pragma once

#include "util/clock.h"

namespace veltrin::test {

// The moment of a local wall-clock time.
clock::TimePoint local_time(int year, int month, int day, int hour, int minute, int second = 0,
                            int micros = 0);

// Fixes the program's clock at the given local wall-clock time; the real
// clock comes back when the object goes.
class FixedLocalClock {
 public:
  FixedLocalClock(int year, int month, int day, int hour, int minute, int second);
  ~FixedLocalClock();
  FixedLocalClock(const FixedLocalClock&) = delete;
  FixedLocalClock& operator=(const FixedLocalClock&) = delete;
};

}  // namespace veltrin::test
