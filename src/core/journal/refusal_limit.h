#pragma once

// How refused requests become journal records without a flood filling the
// journal: of one sender and status at most one record a second; the
// refusals in between are counted, and the next record of that pair, or a
// closing record once its second has passed, stands for them. What it
// remembers is bounded. Not thread-safe: the journal holds it under a lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/journal/journal_records.h"

namespace veltrin {

class RefusalLimit {
 public:
  // At most one record of a sender and status within this many seconds.
  static constexpr double kEvery = 1.0;
  // Pairs of sender and status remembered at once; beyond it the oldest is
  // closed (its folded refusals recorded) and forgotten.
  static constexpr std::size_t kMaxTracked = 1000;

  // One refusal at `at` (seconds since 1970): the records to store now,
  // oldest first; none while it is folded into the pair's current second.
  std::vector<RefusedRequestRecord> refused(const std::string& sender, unsigned status,
                                            const std::string& reason, double at);
  // The closing records of the pairs whose second had passed by `now` with
  // refusals folded; every pair whose second has passed is forgotten.
  std::vector<RefusedRequestRecord> closing(double now);
  // Every folded refusal as a closing record, and nothing remembered: for
  // the program's end.
  std::vector<RefusedRequestRecord> close_all();

  std::size_t tracked() const { return pairs_.size(); }

 private:
  using Pair = std::pair<std::string, unsigned>;
  struct Second {
    double recorded_at = 0;  // the record that opened it
    std::int64_t folded = 0;
    double last_at = 0;
    std::string last_reason;
  };

  static RefusedRequestRecord closing_record(const Pair& pair, const Second& second);
  void make_room(double at, std::vector<RefusedRequestRecord>& records);

  std::map<Pair, Second> pairs_;
};

}  // namespace veltrin
