/*
 * Checks that wait_unless_stopped returns true after its full length and false once a stop is
 * requested, whether before or during the wait. The 30 s bounds leave room for a slow machine yet
 * stay far below the 600 s asked for.
 */
#include "util/stoppable_wait.h"

#include <gtest/gtest.h>

#include <future>

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StoppableWaitTest, AWaitNobodyStopsLastsItsWholeLength) {
  std::stop_source never;
  auto began = Clock::now();
  EXPECT_TRUE(wait_unless_stopped(50ms, never.get_token()));
  EXPECT_GE(Clock::now() - began, 50ms);
  EXPECT_TRUE(wait_unless_stopped(50ms, std::stop_token{})) << "a token without a source";
}

TEST(StoppableWaitTest, AStopFromAnotherThreadEndsALongWaitAtOnce) {
  std::stop_source source;
  std::promise<void> waiting;
  auto began = Clock::now();
  std::future<bool> waited = std::async(std::launch::async, [&] {
    waiting.set_value();
    return wait_unless_stopped(600s, source.get_token());
  });
  // The promise is set just before the wait begins, so the stop may arrive slightly ahead of it;
  // the result must be false either way.
  waiting.get_future().wait();
  source.request_stop();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << "well within the ten minutes";
  EXPECT_FALSE(waited.get());
  EXPECT_LT(Clock::now() - began, 30s);
}

TEST(StoppableWaitTest, AStopAlreadyRequestedMeansNoWait) {
  std::stop_source source;
  source.request_stop();
  auto began = Clock::now();
  EXPECT_FALSE(wait_unless_stopped(600s, source.get_token()));
  EXPECT_LT(Clock::now() - began, 30s);
}

}  // namespace
}  // namespace veltrin
