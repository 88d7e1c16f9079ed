#pragma once

// Who may use the HTTP endpoints, and how a let-through request is recorded:
// pure functions over the typed records, with no lock, file or log. The
// caller holds whatever lock guards the data.

#include <optional>
#include <string>
#include <vector>

#include "core/http/ip_access_data.h"
#include "util/clock.h"
#include "util/result.h"

namespace veltrin::ip_access {

// The content written when no usable file exists: mode "allowed", no addresses.
IpAccessData default_data();

// The global mode as the rule reads it: absent counts as "allowed".
std::string global_mode(const IpAccessData& data);

// Whether `record` lists its address. An empty or malformed entry (no map)
// counts as none, for the decision and for recording alike.
bool is_listed(const IpRecord& record);

struct AccessDecision {
  bool allowed = false;
  // As the denial line names them: the mode, and the address's own status
  // ("allowed" when unlisted or without one).
  std::string global_access;
  std::string ip_status;
};

// Under mode "restricted" only a listed address with status "allowed" (or
// none) enters; under any other mode everyone enters but a listed address
// with status "restricted". `address` is taken as valid.
AccessDecision decide(const IpAccessData& data, const std::string& address);

// bad_input "Invalid IP address: {address}" unless `address` is an IPv4 address
// in dotted-decimal form or an IPv6 address in a standard text form.
Result<void> check_address(const std::string& address);
// bad_input "Invalid status: {status}. Must be 'allowed' or 'restricted'".
Result<void> check_status(const std::string& status);

// Records one let-through request at `now`. An unlisted address is added at
// the end (an empty entry is replaced in its place) with the status the mode
// gives, count 1; its status is returned. A listed one gets last_seen, one
// more count (an absent count is 0; the largest count stays) and the type,
// keeping its place; nothing is returned.
std::optional<std::string> record_request(IpAccessData& data, const std::string& address,
                                          const std::string& request_type, clock::TimePoint now);

// Gives `address` its `status`. A listed one keeps its place and the rest of
// its record; its old status ("allowed" when absent) is returned. An unlisted
// one is added at the end, seen `now`, count 0 and type "N/A"; nothing is returned.
std::optional<std::string> set_status(IpAccessData& data, const std::string& address,
                                      const std::string& status, clock::TimePoint now);

// Removes the least recently seen records beyond `limit`: ordered by last_seen
// as text (absent first), ties in map order. Returns the removed addresses in
// that order.
std::vector<std::string> enforce_limit(IpRecords& ips, long long limit);

// `moment` in UTC as ISO 8601 with six-digit microseconds and "Z"; the
// fraction and its point are left out when zero.
std::string utc_timestamp(clock::TimePoint moment);

}  // namespace veltrin::ip_access
