#pragma once

// The IP manager's data as typed records: the global access mode and one
// record per tracked client address. ip_access_rule.h decides over them,
// ip_access_store.h reads and writes them as ip_access.json.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// Addresses exactly as they arrived, in the order they were added.
using IpRecords = nlohmann::ordered_map<std::string, IpRecord>;

struct IpAccessData {
  std::optional<std::string> global_access;  // absent acts as "allowed"
  IpRecords ips;
  // The document as the file held it: the places of its members, members of
  // other names, and an "ips" that is absent or no map while no address is added.
  nlohmann::ordered_json kept = nlohmann::ordered_json::object();
};

}  // namespace veltrin
