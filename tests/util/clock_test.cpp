#include "util/clock.h"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

TEST(Clock, FixedMomentIsReturnedAndFormattedInLocalTime) {
  std::tm fields{};
  fields.tm_year = 2025 - 1900;
  fields.tm_mon = 2;
  fields.tm_mday = 1;
  fields.tm_hour = 8;
  fields.tm_min = 0;
  fields.tm_sec = 10;
  fields.tm_isdst = -1;
  auto moment = std::chrono::system_clock::from_time_t(std::mktime(&fields));
  clock::set_now_for_test(moment);
  EXPECT_EQ(clock::format_local(clock::now(), "%Y-%m-%d %H:%M:%S"), "2025-03-01 08:00:10");
  clock::set_now_for_test(std::nullopt);
  EXPECT_GT(clock::now(), moment);
}

}  // namespace
}  // namespace veltrin
