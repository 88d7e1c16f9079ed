#pragma once

// The IP manager's data as typed records: the global access mode and one
// record per tracked client address. ip_access_rule.h decides over them,
// ip_access_store.h reads and writes them as ip_access.json.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veltrin {

// One tracked address. A member the file lacks stays absent; a value of
// another JSON type than the one named reads as its JSON text (a count: only
// a number reads).
struct IpRecord {
  std::optional<std::string> status;      // "allowed" or "restricted"; absent acts as "allowed"
  std::optional<std::string> first_seen;  // UTC timestamps, see utc_timestamp()
  std::optional<std::string> last_seen;
  std::optional<long long> request_count;
  std::optional<std::string> last_request_type;  // "GET", "POST" or "N/A"
  // The entry as the file held it, so that a save keeps members of other
  // names in their places and an entry that is no map (null, []) as it was.
  nlohmann::ordered_json kept = nlohmann::ordered_json::object();

  bool operator==(const IpRecord&) const = default;
};

// Whether any of the named members is present.
inline bool has_known_member(const IpRecord& record) {
  return record.status || record.first_seen || record.last_seen || record.request_count ||
         record.last_request_type;
}

// Addresses exactly as they arrived, in the order they were added, each
// found through a hash index: every request looks its address up twice, and
// a search along a thousand addresses cost more than the rest of the answer.
class IpRecords {
 public:
  using value_type = std::pair<std::string, IpRecord>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void reserve(std::size_t count) {
    records_.reserve(count);
    index_.reserve(count);
  }

  iterator find(const std::string& address) {
    auto found = index_.find(address);
    return found == index_.end() ? end() : begin() + static_cast<std::ptrdiff_t>(found->second);
  }
  const_iterator find(const std::string& address) const {
    auto found = index_.find(address);
    return found == index_.end() ? end() : begin() + static_cast<std::ptrdiff_t>(found->second);
  }
  // The address's record, added empty at the end when it is not listed.
  IpRecord& operator[](const std::string& address) {
    auto [found, added] = index_.try_emplace(address, records_.size());
    if (added) records_.emplace_back(address, IpRecord());
    return records_[found->second].second;
  }
  // Adds an address that is not listed yet at the end.
  void emplace_back(std::string address, IpRecord record) {
    index_.emplace(address, records_.size());
    records_.emplace_back(std::move(address), std::move(record));
  }
  // Removes the address; the others keep their order. How many went (0 or 1).
  std::size_t erase(const std::string& address) {
    auto found = index_.find(address);
    if (found == index_.end()) return 0;
    std::size_t position = found->second;
    index_.erase(found);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t later = position; later < records_.size(); ++later)
      index_[records_[later].first] = later;
    return 1;
  }

 private:
  std::vector<value_type> records_;
  std::unordered_map<std::string, std::size_t> index_;  // address: its place in records_
};

struct IpAccessData {
  std::optional<std::string> global_access;  // absent acts as "allowed"
  IpRecords ips;
  // The document as the file held it: the places of its members, members of
  // other names, and an "ips" that is absent or no map while no address is added.
  nlohmann::ordered_json kept = nlohmann::ordered_json::object();
};

}  // namespace veltrin
