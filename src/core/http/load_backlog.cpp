#include "core/http/load_backlog.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace veltrin {

bool LoadBacklog::try_admit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Alone, a document larger than the bound still gets its turn: refused, it
  // would be refused for ever.
  bool too_large = documents_ > 0 && bytes_ + bytes > limits_.bytes;
  if (documents_ + 1 > limits_.documents || too_large) {
    ++refused_;
    return false;
  }
  ++documents_;
  bytes_ += bytes;
  most_documents_ = std::max(most_documents_, documents_);
  return true;
}

void LoadBacklog::leave(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  --documents_;
  bytes_ -= bytes;
}

std::size_t LoadBacklog::documents() {
  std::lock_guard lock(mutex_);
  return documents_;
}

bool LoadBacklog::full() {
  std::lock_guard lock(mutex_);
  return documents_ >= limits_.documents || (documents_ > 0 && bytes_ >= limits_.bytes);
}

bool LoadBacklog::drained_after_burst() {
  std::lock_guard lock(mutex_);
  // The peak is cleared only when this says true, so one burst is reported once; a peak of 19 is
  // not.
  if (documents_ != 0 || most_documents_ < kBurst) return false;
  most_documents_ = 0;
  return true;
}

std::optional<std::string> LoadBacklog::refusal_line() {
  std::lock_guard lock(mutex_);
  clock::TimePoint now = clock::now();
  if (refused_ == 0 || (last_line_ && now - *last_line_ < std::chrono::minutes(1))) {
    return std::nullopt;
  }
  std::string line = fmt::format(
      "Load queue full: {} documents ({} bytes) waiting; {} refused with 503 (logged at most "
      "once a minute)",
      documents_, bytes_, refused_);
  refused_ = 0;
  last_line_ = now;
  return line;
}

}  // namespace veltrin
