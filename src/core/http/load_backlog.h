#pragma once

// The documents answered 200 but not yet loaded (waiting for a load worker or
// loading). Bounded, so that a burst cannot grow memory without end, nor have
// a sender told 200 for a document that dies with the process: beyond the
// bound a sender is asked to send again later. Any thread may use it.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "util/clock.h"

namespace veltrin {

struct LoadBacklogLimits {
  std::size_t documents = 200;
  std::size_t bytes = 64 * 1024 * 1024;  // the waiting documents hold in memory
};

class LoadBacklog {
 public:
  explicit LoadBacklog(LoadBacklogLimits limits) : limits_(limits) {}

  // Takes a document of `bytes` into the backlog; false when it is full. An
  // empty backlog takes any one document.
  bool try_admit(std::size_t bytes);
  // A document leaves the backlog: its load ended, or it was dropped.
  void leave(std::size_t bytes);

  // The documents in it now.
  std::size_t documents();
  // Whether it takes no document now, whatever its size.
  bool full();

  // Whether the backlog is empty after holding at least `kBurst` documents at
  // once since the last time this said so: the moment to give memory back.
  bool drained_after_burst();
  static constexpr std::size_t kBurst = 20;

  // The log line for refusals, at most once a minute: the refusals since the
  // last line and what waits now; nothing when a line was given less than a
  // minute ago.
  std::optional<std::string> refusal_line();

 private:
  const LoadBacklogLimits limits_;
  std::mutex mutex_;
  std::size_t documents_ = 0;
  std::size_t bytes_ = 0;
  std::size_t most_documents_ = 0;  // at once, since drained_after_burst() said so
  std::size_t refused_ = 0;         // since the last refusal line
  std::optional<clock::TimePoint> last_line_;
};

}  // namespace veltrin
