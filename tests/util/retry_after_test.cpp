/*
 * Checks how a Retry-After value becomes a delay, with the current time passed in so that dates
 * give fixed results. A value is either a count of seconds or a date, and whatever is neither
 * yields an empty optional.
 */
#include "util/retry_after.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltrin {
namespace {

using namespace std::chrono_literals;

TEST(RetryAfterTest, ReadsSecondsAndTheThreeDateFormsAndRefusesTheRest) {
  // 06 Nov 1994 08:49:37 GMT, the example date of the HTTP standard.
  const clock::TimePoint now = clock::from_unix_seconds(784111777);
  struct Case {
    std::string value;
    std::optional<std::chrono::milliseconds> delay;
  };
  // The dates at 08:50:07 lie 30 s after now, and a date already past gives zero, not a negative
  // delay. Leading zeros do not count towards the size of a number, while one too large is capped
  // at 999,999,999 s.
  const Case cases[] = {
      {"0", 0ms},
      {"1", 1s},
      {"120", 120s},
      {" 30 ", 30s},
      {"3600", 3600s},
      {"000000000000000000000000000000000007", 7s},
      {"000", 0ms},
      {"99999999999999999999999999", 999'999'999s},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sunday, 06-Nov-94 08:50:07 GMT", 30s},
      {"Sun Nov  6 08:50:07 1994", 30s},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 3600s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0ms},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0ms},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"5 s", std::nullopt},
      {"soon", std::nullopt},
      {"tomorrow", std::nullopt},
      {"Foo, 99 Bar 1994 08:49:37 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::chrono::milliseconds> delay = http::retry_after_delay(c.value, now);
    EXPECT_EQ(delay.has_value(), c.delay.has_value()) << "'" << c.value << "'";
    if (delay && c.delay) {
      EXPECT_EQ(delay->count(), c.delay->count()) << "'" << c.value << "'";
    }
  }
}

TEST(RetryAfterTest, ADateCountsFromTheMomentGivenToTheMillisecond) {
  // Now is 08:49:37.25, so a date of 08:49:39 is 1.75 s away; rounding now to whole seconds would
  // give 2000 or 1000.
  const clock::TimePoint now = clock::from_unix_seconds(784111777.25);
  std::optional<std::chrono::milliseconds> delay =
      http::retry_after_delay("Sun, 06 Nov 1994 08:49:39 GMT", now);
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->count(), 1750);
}

}  // namespace
}  // namespace veltrin
