/*
 * Decides whether an address may enter and keeps the records that decision rests on. decide() only
 * reads; record_request() and set_status() change or add a record, and enforce_limit() drops those
 * with the smallest last_seen text. is_listed() is shared by deciding and recording, so an entry
 * without content counts as unknown in both. The functions keep no state of their own: the caller
 * passes in the data and, where needed, the time.
 */
#include "core/http/ip_access_rule.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "util/ip_address.h"

namespace veltrin::ip_access {
namespace {

// first_seen and last_seen start out equal; `kept` stays an empty object, so a record made here
// carries no members of an earlier entry.
IpRecord new_record(const std::string& status, const std::string& now, long long request_count,
                    const std::string& request_type) {
  return {.status = status,
          .first_seen = now,
          .last_seen = now,
          .request_count = request_count,
          .last_request_type = request_type};
}

}  // namespace

// `kept` is filled as well as the typed mode, because the JSON form is built on it: it fixes
// "global_access" before "ips" and gives an empty list its "ips" member.
IpAccessData default_data() {
  IpAccessData data;
  data.global_access = "allowed";
  data.kept = {{"global_access", "allowed"}, {"ips", nlohmann::ordered_json::object()}};
  return data;
}

std::string global_mode(const IpAccessData& data) { return data.global_access.value_or("allowed"); }

// An entry holding only members of other names, such as {"note": "x"}, is listed; {} and null are
// not.
bool is_listed(const IpRecord& record) {
  return has_known_member(record) || (record.kept.is_object() && !record.kept.empty());
}

AccessDecision decide(const IpAccessData& data, const std::string& address) {
  AccessDecision decision;
  decision.global_access = global_mode(data);
  auto found = data.ips.find(address);
  // An entry that is present but not listed is treated like an absent one, so the null pointer
  // covers both.
  const IpRecord* record =
      found != data.ips.end() && is_listed(found->second) ? &found->second : nullptr;
  decision.ip_status = record ? record->status.value_or("allowed") : "allowed";
  // The modes fail in opposite directions. An unlisted address shows ip_status "allowed" yet is
  // refused under "restricted", as `record` is null. A listed one with another status, say
  // "blocked", is refused under "restricted" and let in otherwise.
  decision.allowed = decision.global_access == "restricted"
                         ? record && decision.ip_status == "allowed"
                         : !(record && decision.ip_status == "restricted");
  return decision;
}

Result<void> check_address(const std::string& address) {
  if (net::is_ip_address(address)) return {};
  return Failure{FailureKind::bad_input, fmt::format("Invalid IP address: {}", address)};
}

Result<void> check_status(const std::string& status) {
  if (status == "allowed" || status == "restricted") return {};
  return Failure{FailureKind::bad_input,
                 fmt::format("Invalid status: {}. Must be 'allowed' or 'restricted'", status)};
}

std::optional<std::string> record_request(IpAccessData& data, const std::string& address,
                                          const std::string& request_type, clock::TimePoint now) {
  auto found = data.ips.find(address);
  if (found == data.ips.end() || !is_listed(found->second)) {
    std::string status = global_mode(data) == "restricted" ? "restricted" : "allowed";
    // operator[] finds an empty entry again and overwrites it where it stands, or appends a new
    // one. Appending can move the records, so `found` must not be used after this.
    data.ips[address] = new_record(status, utc_timestamp(now), 1, request_type);
    return status;
  }
  IpRecord& record = found->second;
  long long count = record.request_count.value_or(0);
  record.last_seen = utc_timestamp(now);
  // The largest count stays put, since adding one to it would be signed overflow.
  record.request_count = count == std::numeric_limits<long long>::max() ? count : count + 1;
  record.last_request_type = request_type;
  return std::nullopt;
}

std::optional<std::string> set_status(IpAccessData& data, const std::string& address,
                                      const std::string& status, clock::TimePoint now) {
  auto found = data.ips.find(address);
  if (found == data.ips.end()) {
    data.ips[address] = new_record(status, utc_timestamp(now), 0, "N/A");
    return std::nullopt;
  }
  // Copied before the assignment below overwrites it.
  std::string old_status = found->second.status.value_or("allowed");
  found->second.status = status;
  return old_status;
}

// With 5 records and a limit of 3, the first 2 in sorted order go. A limit below zero removes no
// more than there are: 3 records and a limit of -5 give min(3, 8) = 3.
std::vector<std::string> enforce_limit(IpRecords& ips, long long limit) {
  auto count = static_cast<long long>(ips.size());
  if (count <= limit) return {};
  // Sorted as copies, because each erase shifts the later records and the index must keep matching
  // their places.
  std::vector<std::pair<std::string, std::string>> by_last_seen;  // address, last_seen
  by_last_seen.reserve(ips.size());
  for (const auto& [address, record] : ips)
    by_last_seen.emplace_back(address, record.last_seen.value_or(""));
  std::stable_sort(by_last_seen.begin(), by_last_seen.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  auto to_remove = static_cast<std::size_t>(std::min(count, count - limit));
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < to_remove; ++i) {
    removed.push_back(by_last_seen[i].first);
    ips.erase(removed.back());
  }
  return removed;
}

// Written digit by digit: every recorded request stamps its record, and a
// formatting call per field cost more than the rest of the record's update.
std::string utc_timestamp(clock::TimePoint moment) {
  std::tm fields = clock::utc_fields(moment);
  auto since_epoch =
      std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch());
  long long micros = since_epoch.count() % 1'000'000;
  // The remainder takes the sign of the time, so a moment before 1970 can give -1, which becomes
  // 999999.
  if (micros < 0) micros += 1'000'000;
  std::string text;
  text.reserve(28);
  // Collects digits from the lowest up, padding with zeros to `width`, then appends them reversed:
  // put(7, 2, ':') collects "7", "0" and writes "07:". `value` must not be negative; an `after` of
  // 0 adds nothing.
  auto put = [&text](long long value, int width, char after) {
    char digits[20];
    int count = 0;
    for (; count < width || value > 0; value /= 10)
      digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0) text += digits[--count];
    if (after) text += after;
  };
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024-01-".
  put(fields.tm_year + 1900, 4, '-');
  put(fields.tm_mon + 1, 2, '-');
  put(fields.tm_mday, 2, 'T');
  put(fields.tm_hour, 2, ':');
  put(fields.tm_min, 2, ':');
  put(fields.tm_sec, 2, 0);
  if (micros != 0) {
    text += '.';
    // The padding keeps the fraction's scale: 1500 microseconds are written as ".001500".
    put(micros, 6, 0);
  }
  text += 'Z';
  return text;
}

}  // namespace veltrin::ip_access
