/*
 * Folds repeated refusals of one sender and status into few records. A pair's first refusal is
 * returned at once and opens a second, in which further ones are only counted; a later refusal of
 * the pair, closing(), close_all() or make_room() brings the count out again. Each refusal is thus
 * counted in exactly one record, provided the caller stores what is returned.
 */
#include "core/journal/refusal_limit.h"

#include <algorithm>

namespace veltrin {
namespace {

// A clock set back counts as the second having passed, so nothing is folded
// for longer than it says.
bool within(double recorded_at, double at) {
  // Opened at 10.0, the second holds 10.9 but not 11.0; 9.5 is outside as well.
  return at >= recorded_at && at < recorded_at + RefusalLimit::kEvery;
}

}  // namespace

std::vector<RefusedRequestRecord> RefusalLimit::refused(const std::string& sender, unsigned status,
                                                        const std::string& reason, double at) {
  std::vector<RefusedRequestRecord> records;
  Pair pair{sender, status};
  auto found = pairs_.find(pair);
  if (found != pairs_.end() && within(found->second.recorded_at, at)) {
    Second& second = found->second;
    ++second.folded;
    second.last_at = at;
    second.last_reason = reason;
    return records;
  }
  std::int64_t folded = 0;
  if (found != pairs_.end()) {
    folded = found->second.folded;
    // Erased before make_room(), so its count goes into the new record and not into a closing one
    // too.
    pairs_.erase(found);
  }
  make_room(at, records);
  pairs_[pair] = Second{at, 0, at, reason};
  // The refusal itself plus those folded: refusals at 10.0, 10.3, 10.7 and 12.0 give a count of 1
  // at 10.0 and of 3 at 12.0.
  records.push_back({0, at, sender, status, reason, folded + 1});
  return records;
}

std::vector<RefusedRequestRecord> RefusalLimit::closing(double now) {
  std::vector<RefusedRequestRecord> records;
  for (auto at = pairs_.begin(); at != pairs_.end();) {
    if (within(at->second.recorded_at, now)) {
      ++at;
      continue;
    }
    if (at->second.folded > 0) records.push_back(closing_record(at->first, at->second));
    at = pairs_.erase(at);
  }
  // The map is ordered by sender and status, so time order has to be made here.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.refused_at < b.refused_at; });
  return records;
}

std::vector<RefusedRequestRecord> RefusalLimit::close_all() {
  std::vector<RefusedRequestRecord> records;
  // Takes current seconds too, unlike closing().
  for (const auto& [pair, second] : pairs_) {
    if (second.folded > 0) records.push_back(closing_record(pair, second));
  }
  pairs_.clear();
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.refused_at < b.refused_at; });
  return records;
}

RefusedRequestRecord RefusalLimit::closing_record(const Pair& pair, const Second& second) {
  return {0, second.last_at, pair.first, pair.second, second.last_reason, second.folded};
}

// Pairs whose second has passed go first; when all are current, the one
// whose second began earliest is closed.
void RefusalLimit::make_room(double at, std::vector<RefusedRequestRecord>& records) {
  if (pairs_.size() < kMaxTracked) return;
  for (RefusedRequestRecord& record : closing(at)) records.push_back(std::move(record));
  if (pairs_.size() < kMaxTracked) return;
  auto oldest = std::min_element(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
    return a.second.recorded_at < b.second.recorded_at;
  });
  // A pair with nothing folded is already fully recorded and goes without a closing record.
  if (oldest->second.folded > 0) records.push_back(closing_record(oldest->first, oldest->second));
  pairs_.erase(oldest);
}

}  // namespace veltrin
