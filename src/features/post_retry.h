#pragma once

// When a price post that failed is made again: which failures are worth
// another attempt, and how long to wait before it.

#include <chrono>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/http_client.h"
#include "util/result.h"

namespace veltrin {

struct PostRetrySchedule {
  // The waits before the second, third, ... attempt: one attempt more than waits.
  std::vector<std::chrono::milliseconds> waits{std::chrono::seconds(2), std::chrono::seconds(4),
                                               std::chrono::seconds(8), std::chrono::seconds(16)};
  // The longest wait a server's Retry-After obtains.
  std::chrono::milliseconds retry_after_cap = std::chrono::seconds(120);

  int attempts() const { return static_cast<int>(waits.size()) + 1; }
};

// Whether the outcome of one post is a passing trouble: the service busy or
// its gateway failing (429, 502, 503, 504), or no answer at all (connection
// refused or reset, time-out). Every other status, and an address that cannot
// be used, would fail the same way again.
bool worth_posting_again(const Result<http::Response>& outcome);

struct RetryWait {
  std::chrono::milliseconds wait;
  // How the wait was chosen, for the log: empty for the schedule's own wait,
  // else starting with a blank (" (Retry-After)").
  std::string origin;
};

// The wait before attempt `next_attempt` (2 or more, at most attempts()):
// the server's Retry-After when `answer` has one that reads, at most the cap;
// else the schedule's wait.
RetryWait wait_before_attempt(const PostRetrySchedule& schedule, int next_attempt,
                              const http::Response* answer, clock::TimePoint now);

// "4 s", or "250 ms" for a wait that is no whole number of seconds.
std::string wait_text(std::chrono::milliseconds wait);

}  // namespace veltrin
