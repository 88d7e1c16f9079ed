/*
 * Exercises how WorkerPool::finish ends work: it lets jobs run for a limited time, then drops
 * those still waiting and calls the second callback of each job that has not ended, saying whether
 * it had started. A single worker makes the order predictable.
 */
#include "util/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(WorkerPoolTest, FinishDropsWaitingJobsAndTellsEachJobThatWillNotEnd) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> first_started;
  std::atomic<int> ran{0};
  std::mutex told_mutex;
  std::vector<std::string> told;
  auto tell = [&](const std::string& name) {
    return [&, name](bool started) {
      std::lock_guard lock(told_mutex);
      told.push_back(name + (started ? " started" : " waiting"));
    };
  };
  pool.submit(
      [&] {
        first_started.set_value();
        gate.wait();
        ++ran;
      },
      tell("first"));
  // The only worker must be inside the first job before the others are submitted, so that they are
  // certain to be waiting.
  first_started.get_future().wait();
  pool.submit([&] { ++ran; }, tell("second"));
  pool.submit([&] { ++ran; }, tell("third"));

  // The gate is still closed, so the wait runs out. Dropped jobs are told first, in the order
  // submitted, then the running one.
  EXPECT_FALSE(pool.finish(100ms));
  EXPECT_THAT(told, ElementsAre("second waiting", "third waiting", "first started"));
  // Without this the first job would never end and wait_idle would block.
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(ran, 1) << "dropped jobs never run";

  pool.submit([&] { ++ran; }, tell("fourth"));
  pool.wait_idle();
  EXPECT_EQ(ran, 2) << "the pool stays usable";
  EXPECT_TRUE(pool.finish(100ms));
  EXPECT_EQ(told.size(), 3u) << "a job that ended is never told";
}

// A stop lets what was handed in run, within the wait: nothing is dropped
// that the workers can still do.
TEST(WorkerPoolTest, FinishRunsTheWaitingJobsWithinTheWait) {
  WorkerPool pool(1);
  std::atomic<int> ran{0};
  std::atomic<int> told{0};
  for (int i = 0; i < 20; ++i) {
    pool.submit(
        [&] {
          std::this_thread::sleep_for(5ms);
          ++ran;
        },
        [&](bool) { ++told; });
  }
  // Twenty jobs of 5 ms on one worker need at least 100 ms, far below the limit.
  EXPECT_TRUE(pool.finish(10s));
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace veltrin
