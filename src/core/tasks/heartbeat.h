#pragma once

// The scheduler's heartbeat: the time of its last cycle, kept in a small file
// so that the next start knows since when the program was not running. One
// fixed-length line, written over the last one in place: a kill leaves the
// old time or the new one, and a full disk does not stop it.

#include <filesystem>
#include <optional>

#include "util/clock.h"
#include "util/result.h"

namespace veltrin {

class Heartbeat {
 public:
  explicit Heartbeat(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

  // The time last written; absent when there is no file (no earlier run).
  // Fails when the file cannot be read or holds no time.
  Result<std::optional<clock::TimePoint>> read() const;

  // Writes `moment` over the time kept, flushed to disk.
  Result<void> write(clock::TimePoint moment) const;

 private:
  std::filesystem::path file_;
};

}  // namespace veltrin
