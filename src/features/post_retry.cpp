/*
 * Judges a failed post and picks the delay before the next attempt. The poster asks
 * worth_posting_again first and wait_before_attempt only when another attempt is left; the origin
 * text goes into its log line.
 */
#include "features/post_retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "features/text_preview.h"
#include "util/retry_after.h"

namespace veltrin {
namespace {

// HTTP header names ignore case. The sizes are compared first because this form of std::equal
// would otherwise read past the end of a shorter `b`.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> header(const http::Response& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

bool worth_posting_again(const Result<http::Response>& outcome) {
  if (!outcome) {
    return outcome.kind() == FailureKind::unreachable || outcome.kind() == FailureKind::timed_out;
  }
  long status = outcome->status;
  return status == 429 || status == 502 || status == 503 || status == 504;
}

RetryWait wait_before_attempt(const PostRetrySchedule& schedule, int next_attempt,
                              const http::Response* answer, clock::TimePoint now) {
  // Attempt 2 takes waits[0], 2 s by default, and attempt 5 takes waits[3], 16 s. A number beyond
  // attempts() makes at() throw.
  std::chrono::milliseconds planned = schedule.waits.at(static_cast<std::size_t>(next_attempt - 2));
  std::optional<std::string> asked = answer ? header(*answer, "Retry-After") : std::nullopt;
  if (!asked) return {planned, ""};
  std::optional<std::chrono::milliseconds> delay = http::retry_after_delay(*asked, now);
  if (!delay)
    return {planned,
            fmt::format(" (Retry-After '{}' not understood)", first_characters(*asked, 60))};
  // With the default cap, a Retry-After of 300 seconds gives 120 s, while one of 30 gives 30 s,
  // even where the schedule planned 2 s.
  if (*delay > schedule.retry_after_cap) {
    return {schedule.retry_after_cap,
            fmt::format(" (Retry-After asked for {}, more than the {} allowed)", wait_text(*delay),
                        wait_text(schedule.retry_after_cap))};
  }
  return {*delay, " (Retry-After)"};
}

std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{} s", wait.count() / 1000);
  return fmt::format("{} ms", wait.count());
}

}  // namespace veltrin
