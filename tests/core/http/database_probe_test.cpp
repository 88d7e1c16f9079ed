/*
 * Pins down how a probe reuses one connection check for many callers, limits how long a caller
 * waits for it, and turns an exception into a failed outcome. The tests hold the clock still and
 * move it by hand, and the first two count the calls of the connect function to see whether a new
 * check ran.
 */
#include "core/http/database_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/fixed_clock.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

struct CountedConnect {
  std::atomic<int> calls{0};
  Result<void> answer;
  // The function refers back to this object, which must therefore outlive the probe; answer is
  // read at each call, so a changed answer shows from the next check on.
  DatabaseProbe::Connect connect() {
    return [this] {
      ++calls;
      return answer;
    };
  }
};

TEST(DatabaseProbeTest, OneCheckServesEveryCallWithinTheInterval) {
  test::FixedLocalClock clock(2025, 3, 1, 8, 0, 0);
  CountedConnect database;
  database.answer = Failure{FailureKind::refused, "ORA-12541: TNS:no listener"};
  DatabaseProbe probe(database.connect());
  for (int i = 0; i < 20; ++i) {
    DatabaseProbe::Outcome outcome = probe.latest();
    ASSERT_FALSE(outcome.connected);
    EXPECT_EQ(outcome.connected.reason(), "ORA-12541: TNS:no listener");
    EXPECT_EQ(outcome.checked_at, test::local_time(2025, 3, 1, 8, 0, 0));
  }
  EXPECT_EQ(database.calls, 1);

  // The database would now connect, so a failure at 9.999999 s proves reuse; at exactly 10 s the
  // second check runs.
  database.answer = {};
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 9, 999999));
  EXPECT_FALSE(probe.latest().connected) << "still the first check's outcome";
  EXPECT_EQ(database.calls, 1);
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 10));
  EXPECT_TRUE(probe.latest().connected);
  EXPECT_EQ(database.calls, 2);
  // A clock set back does not leave the last outcome standing for good.
  clock::set_now_for_test(test::local_time(2025, 3, 1, 7, 0, 0));
  database.answer = Failure{FailureKind::unreachable, "gone"};
  EXPECT_FALSE(probe.latest().connected);
  EXPECT_EQ(database.calls, 3);
}

TEST(DatabaseProbeTest, ADatabaseThatDoesNotAnswerHoldsNoCallerBeyondTheWait) {
  test::FixedLocalClock clock(2025, 3, 1, 8, 0, 0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  DatabaseProbe probe(
      [&]() -> Result<void> {
        ++calls;
        released.wait();
        return {};
      },
      50ms);
  for (int i = 0; i < 3; ++i) {
    DatabaseProbe::Outcome outcome = probe.latest();
    ASSERT_FALSE(outcome.connected);
    EXPECT_EQ(outcome.connected.kind(), FailureKind::timed_out);
    EXPECT_EQ(outcome.connected.reason(), "no answer from the database within 0.05 s");
  }
  // Thirty seconds is well past the ten-second interval, yet the check still running keeps a
  // second one from starting.
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 30));
  EXPECT_FALSE(probe.latest().connected) << "no second check while the first hangs";
  EXPECT_EQ(calls, 1);
  release.set_value();  // the probe's end waits for the check
}

TEST(DatabaseProbeTest, ACheckThatRaisesFailsWithItsMessage) {
  test::FixedLocalClock clock(2025, 3, 1, 8, 0, 0);
  // The exception does not reach the caller of latest; its what() text becomes the reason.
  DatabaseProbe probe([]() -> Result<void> { throw std::runtime_error("driver broke"); });
  DatabaseProbe::Outcome outcome = probe.latest();
  ASSERT_FALSE(outcome.connected);
  EXPECT_EQ(outcome.connected.reason(), "driver broke");
}

}  // namespace
}  // namespace veltrin
