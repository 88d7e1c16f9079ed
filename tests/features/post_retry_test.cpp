/*
 * Checks the rules for posting again without any network: which outcomes deserve another attempt,
 * how long to wait before it, and how that wait is worded for the log. Answers are built by hand
 * and the current time is passed in, so the waits can be compared exactly.
 */
#include "features/post_retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltrin {
namespace {

using namespace std::chrono_literals;

http::Response answered(long status) {
  http::Response response;
  response.status = status;
  return response;
}

TEST(PostRetryTest, OnlyABusyServiceItsGatewayOrALostConnectionIsWorthAnotherAttempt) {
  struct Case {
    Result<http::Response> outcome;
    bool again;
  };
  // Of the 5xx answers just 502, 503 and 504 are tried again; 500, 501 and 505 are not. Failures
  // without an answer go by their kind: unreachable and timed_out are worth another attempt, the
  // other three are not.
  const Case cases[] = {
      {answered(429), true},
      {answered(502), true},
      {answered(503), true},
      {answered(504), true},
      {answered(200), false},
      {answered(201), false},
      {answered(400), false},
      {answered(401), false},
      {answered(404), false},
      {answered(500), false},
      {answered(501), false},
      {answered(505), false},
      {Failure{FailureKind::unreachable, "Connection refused"}, true},
      {Failure{FailureKind::timed_out, "Read timed out"}, true},
      {Failure{FailureKind::refused, "Weird server reply"}, false},
      {Failure{FailureKind::bad_input, "URL using bad/illegal format"}, false},
      {Failure{FailureKind::internal, "out of memory"}, false},
  };
  for (const Case& c : cases) {
    std::string what = c.outcome ? std::to_string(c.outcome->status) : c.outcome.reason();
    EXPECT_EQ(worth_posting_again(c.outcome), c.again) << what;
  }
}

TEST(PostRetryTest, TheWaitIsTheSchedulesOrTheServersRetryAfterUpToTheCap) {
  const clock::TimePoint now = clock::from_unix_seconds(784111777);  // 06 Nov 1994 08:49:37 GMT
  const PostRetrySchedule product;
  // Four waits lie between five attempts, so the count is one more than the number of waits.
  EXPECT_EQ(product.attempts(), 5);
  struct Case {
    int next_attempt;
    std::optional<std::string> retry_after;
    std::chrono::milliseconds wait;
    std::string origin;
  };
  // Without a header, attempt 2 waits 2 s and each later one twice as long. A readable Retry-After
  // replaces that wait, shorter or longer, up to the cap: 120 passes, 121 is cut to 120 s. An
  // unreadable or negative value falls back to the schedule.
  const Case cases[] = {
      {2, std::nullopt, 2s, ""},
      {3, std::nullopt, 4s, ""},
      {4, std::nullopt, 8s, ""},
      {5, std::nullopt, 16s, ""},
      {2, "7", 7s, " (Retry-After)"},
      {5, "0", 0s, " (Retry-After)"},
      {3, "120", 120s, " (Retry-After)"},
      {3, "121", 120s, " (Retry-After asked for 121 s, more than the 120 s allowed)"},
      {2, "Sun, 06 Nov 1994 08:50:07 GMT", 30s, " (Retry-After)"},
      {2, "Sun, 06 Nov 1994 09:49:37 GMT", 120s,
       " (Retry-After asked for 3600 s, more than the 120 s allowed)"},
      {4, "soon", 8s, " (Retry-After 'soon' not understood)"},
      {4, "-3", 8s, " (Retry-After '-3' not understood)"},
  };
  for (const Case& c : cases) {
    http::Response answer = answered(503);
    // Lower case here and capitalised in the next test: the header has to be found either way.
    if (c.retry_after) answer.headers.emplace_back("retry-after", *c.retry_after);
    RetryWait wait = wait_before_attempt(product, c.next_attempt, &answer, now);
    EXPECT_EQ(wait.wait.count(), c.wait.count()) << c.retry_after.value_or("no header");
    EXPECT_EQ(wait.origin, c.origin) << c.retry_after.value_or("no header");
  }
  RetryWait without_answer = wait_before_attempt(product, 3, nullptr, now);
  EXPECT_EQ(without_answer.wait.count(), 4000) << "a lost connection has no Retry-After";
}

TEST(PostRetryTest, AShrunkScheduleKeepsItsOwnCapAndWaitsAreWrittenInTheirUnit) {
  // One wait makes two attempts. The cap applies below a second too, so a Retry-After of 1 s is
  // cut to 250 ms.
  PostRetrySchedule shrunk{{10ms}, 250ms};
  EXPECT_EQ(shrunk.attempts(), 2);
  http::Response answer = answered(429);
  answer.headers.emplace_back("Retry-After", "1");
  RetryWait wait = wait_before_attempt(shrunk, 2, &answer, clock::from_unix_seconds(0));
  EXPECT_EQ(wait.wait.count(), 250);
  EXPECT_EQ(wait.origin, " (Retry-After asked for 1 s, more than the 250 ms allowed)");
  // Whole seconds are written in s, zero included; 1500 ms is no whole number of seconds and stays
  // in ms.
  EXPECT_EQ(wait_text(16s), "16 s");
  EXPECT_EQ(wait_text(1500ms), "1500 ms");
  EXPECT_EQ(wait_text(0ms), "0 s");
}

}  // namespace
}  // namespace veltrin
