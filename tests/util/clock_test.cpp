/*
 * Pins the clock to a local moment, checks how it reads and formats, then releases it so that a
 * later time is read.
 */
#include "util/clock.h"

#include <gtest/gtest.h>

#include "support/fixed_clock.h"

namespace veltrin {
namespace {

TEST(Clock, FixedMomentIsReturnedAndFormattedInLocalTime) {
  auto moment = test::local_time(2025, 3, 1, 8, 0, 10);
  clock::set_now_for_test(moment);
  EXPECT_EQ(clock::format_local(clock::now(), "%Y-%m-%d %H:%M:%S"), "2025-03-01 08:00:10");
  clock::set_now_for_test(std::nullopt);
  EXPECT_GT(clock::now(), moment);
}

}  // namespace
}  // namespace veltrin
