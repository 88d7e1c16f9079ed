// The access rule and the record over typed data, without files or locks.

#include "core/http/ip_access_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace veltrin {

// It stands in the namespace of IpRecord because GoogleTest finds PrintTo by argument-dependent
// lookup; elsewhere a failed comparison would fall back to a generic dump. An absent member prints
// as "-", so a count of 0 and no count stay distinguishable.
void PrintTo(const IpRecord& record, std::ostream* out) {
  auto shown = [](const auto& field) {
    if (!field) return std::string("-");
    // The choice is made at compile time: std::to_string takes no std::string, so a plain if would
    // not compile for the text members.
    if constexpr (std::is_same_v<std::decay_t<decltype(*field)>, std::string>)
      return *field;
    else
      return std::to_string(*field);
  };
  *out << "{" << shown(record.status) << ", " << shown(record.first_seen) << ", "
       << shown(record.last_seen) << ", " << shown(record.request_count) << ", "
       << shown(record.last_request_type) << ", kept " << record.kept.dump() << "}";
}

namespace ip_access {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Json = nlohmann::ordered_json;

// 2025-03-01T08:15:30Z
const clock::TimePoint kMorning = std::chrono::system_clock::from_time_t(1740816930);

// A record as the rule adds it: first and last seen at once.
IpRecord added(const std::string& status, const std::string& seen, long long count,
               const std::string& request_type) {
  // The member kept is left at its default, so comparing with this record also checks that nothing
  // extra was kept.
  return {.status = status,
          .first_seen = seen,
          .last_seen = seen,
          .request_count = count,
          .last_request_type = request_type};
}

// Passing std::nullopt gives a record that lacks only its status and still counts as listed,
// unlike one from kept_only(). Tests rely on the fixed first_seen and on the rest staying as built
// here.
IpRecord with_status(std::optional<std::string> status) {
  IpRecord record = added("allowed", "2025-01-01T00:00:00Z", 3, "GET");
  record.status = std::move(status);
  return record;
}

// An entry as the file held it, with none of the named members.
IpRecord kept_only(const Json& entry) {
  IpRecord record;
  record.kept = entry;
  return record;
}

// Lists the addresses in iteration order, so one comparison checks both which are present and
// where they stand.
std::vector<std::string> addresses(const IpAccessData& data) {
  std::vector<std::string> listed;
  for (const auto& [address, record] : data.ips) listed.push_back(address);
  return listed;
}

// The status shown is not the verdict: an unlisted address under "restricted" is refused, yet its
// ip_status reads "allowed". Both shown texts are therefore compared apart from the decision.
TEST(IpAccessRuleTest, TheModeAndTheAddressesOwnStatusDecide) {
  struct Case {
    const char* name;
    std::optional<std::string> global;
    std::optional<IpRecord> record;  // none: not listed
    bool allowed;
    std::string shown_global;
    std::string shown_status;
  };
  // Under "restricted" a listed address gets in when its status is "allowed" or absent, so
  // "paused" is refused there. Under any other mode only the status "restricted" keeps an address
  // out, so the same "paused" gets in. An unknown mode such as "open" is shown as it stands, while
  // a missing one is shown as "allowed".
  const Case cases[] = {
      {"restricted, unlisted", "restricted", std::nullopt, false, "restricted", "allowed"},
      {"restricted, allowed", "restricted", with_status("allowed"), true, "restricted", "allowed"},
      {"restricted, no status", "restricted", with_status(std::nullopt), true, "restricted",
       "allowed"},
      {"restricted, restricted", "restricted", with_status("restricted"), false, "restricted",
       "restricted"},
      {"restricted, other status", "restricted", with_status("paused"), false, "restricted",
       "paused"},
      {"allowed, unlisted", "allowed", std::nullopt, true, "allowed", "allowed"},
      {"allowed, restricted", "allowed", with_status("restricted"), false, "allowed", "restricted"},
      {"allowed, other status", "allowed", with_status("paused"), true, "allowed", "paused"},
      {"no mode acts as allowed", std::nullopt, with_status("restricted"), false, "allowed",
       "restricted"},
      {"another mode acts as allowed", "open", std::nullopt, true, "open", "allowed"},
      {"another mode, restricted", "open", with_status("restricted"), false, "open", "restricted"},
      // Entries that list nothing count as none; one with other members only does list.
      {"empty entry", "restricted", kept_only(Json::object()), false, "restricted", "allowed"},
      {"null entry", "restricted", kept_only(nullptr), false, "restricted", "allowed"},
      {"array entry", "restricted", kept_only(Json::array({1})), false, "restricted", "allowed"},
      {"other members only", "restricted", kept_only(Json{{"note", "vip"}}), true, "restricted",
       "allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpAccessData data;
    data.global_access = c.global;
    data.ips["10.0.0.9"] = with_status("restricted");  // another address changes nothing
    // An unlisted address must not be touched at all, since operator[] would add an entry for it.
    if (c.record) data.ips["10.0.0.5"] = *c.record;

    AccessDecision decision = decide(data, "10.0.0.5");
    EXPECT_EQ(decision.allowed, c.allowed);
    EXPECT_EQ(decision.global_access, c.shown_global);
    EXPECT_EQ(decision.ip_status, c.shown_status);
  }
}

TEST(IpAccessRuleTest, ChecksRefuseMalformedAddressesAndUnknownStatusesWithTheirTexts) {
  struct Case {
    std::string address;
    bool valid;
  };
  // The refused forms include a leading zero, a leading space and the empty text: input is neither
  // trimmed nor normalised before the check.
  for (const Case& c :
       {Case{"192.168.0.10", true}, Case{"::1", true}, Case{"::ffff:10.0.0.1", true},
        Case{"2001:db8::8a2e:370:7334", true}, Case{"999.1.1.1", false}, Case{"abc", false},
        Case{"01.2.3.4", false}, Case{" 10.0.0.1", false}, Case{"", false}}) {
    SCOPED_TRACE(c.address);
    Result<void> checked = check_address(c.address);
    // This stops the test on a mismatch, so that kind() and reason() are read only from a result
    // that did fail.
    ASSERT_EQ(checked.ok(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(checked.kind(), FailureKind::bad_input);
      EXPECT_EQ(checked.reason(), "Invalid IP address: " + c.address);
    }
  }
  EXPECT_TRUE(check_status("allowed").ok());
  EXPECT_TRUE(check_status("restricted").ok());
  // Matching is exact, so "Allowed" is refused for its capital. The empty status is refused too,
  // and its text reads "Invalid status: . Must be 'allowed' or 'restricted'".
  for (const char* status : {"blocked", "Allowed", ""}) {
    Result<void> checked = check_status(status);
    ASSERT_FALSE(checked.ok()) << status;
    EXPECT_EQ(checked.kind(), FailureKind::bad_input);
    EXPECT_EQ(checked.reason(),
              std::string("Invalid status: ") + status + ". Must be 'allowed' or 'restricted'");
  }
}

// A new address takes "restricted" only from the mode "restricted"; a missing or unknown mode
// gives "allowed". The returned value is the status given, which tells the caller that an address
// was added.
TEST(IpAccessRuleTest, RecordingAddsNewAddressesAtTheEndWithTheStatusOfTheMode) {
  struct Case {
    std::optional<std::string> global;
    std::string status;
  };
  for (const Case& c : {Case{"allowed", "allowed"}, Case{"restricted", "restricted"},
                        Case{std::nullopt, "allowed"}, Case{"open", "allowed"}}) {
    SCOPED_TRACE(c.status);
    IpAccessData data;
    data.global_access = c.global;
    data.ips["10.0.0.1"] = with_status("allowed");

    EXPECT_EQ(record_request(data, "10.0.0.7", "POST", kMorning + 123456us), c.status);
    EXPECT_THAT(addresses(data), ElementsAre("10.0.0.1", "10.0.0.7"));
    EXPECT_EQ(data.ips["10.0.0.7"], added(c.status, "2025-03-01T08:15:30.123456Z", 1, "POST"));
  }
}

TEST(IpAccessRuleTest, RecordingAListedAddressCountsItAndKeepsItsPlaceAndStatus) {
  struct Case {
    const char* name;
    std::optional<long long> count;
    std::optional<long long> expected;
  };
  // At the largest long long the count stays where it is, as one more would overflow, which is
  // undefined for signed integers. A missing count is taken as 0 and becomes 1.
  constexpr long long kLargest = std::numeric_limits<long long>::max();
  for (const Case& c : {Case{"counted", 3, 4}, Case{"no count", std::nullopt, 1},
                        Case{"largest", kLargest, kLargest}}) {
    SCOPED_TRACE(c.name);
    IpAccessData data;
    data.global_access = "allowed";
    // The status differs from the mode on purpose: a recording that wrote the mode's status over
    // it would show.
    data.ips["10.0.0.7"] = with_status("restricted");
    data.ips["10.0.0.7"].request_count = c.count;
    data.ips["10.0.0.8"] = with_status("allowed");

    // No value comes back for an address already listed, in contrast to the status returned for a
    // new one.
    EXPECT_EQ(record_request(data, "10.0.0.7", "POST", kMorning), std::nullopt);
    EXPECT_THAT(addresses(data), ElementsAre("10.0.0.7", "10.0.0.8"));
    const IpRecord& record = data.ips["10.0.0.7"];
    EXPECT_EQ(record.status, "restricted");
    EXPECT_EQ(record.first_seen, "2025-01-01T00:00:00Z");
    EXPECT_EQ(record.last_seen, "2025-03-01T08:15:30Z");
    EXPECT_EQ(record.request_count, c.expected);
    EXPECT_EQ(record.last_request_type, "POST");
  }
}

// Recording must never change whether the next request from there is let in.
TEST(IpAccessRuleTest, AnEntryThatListsNothingIsReplacedInItsPlaceAndDecidesAlike) {
  for (const Json& entry :
       {Json::object(), Json(nullptr), Json::array(), Json::array({1}), Json("text")}) {
    for (const char* global : {"allowed", "restricted"}) {
      SCOPED_TRACE(entry.dump() + " " + global);
      IpAccessData data;
      data.global_access = global;
      data.ips["10.0.0.7"] = kept_only(entry);
      data.ips["10.0.0.8"] = with_status("allowed");
      // Taken before the recording, which changes the data the decision rests on.
      bool allowed_before = decide(data, "10.0.0.7").allowed;

      // The entry gets the mode as its status, like a new address. Were the status left out under
      // "restricted", the record would now count as listed without one, and an address refused
      // before would be let in.
      EXPECT_EQ(record_request(data, "10.0.0.7", "GET", kMorning), global);
      EXPECT_THAT(addresses(data), ElementsAre("10.0.0.7", "10.0.0.8"));
      EXPECT_EQ(data.ips["10.0.0.7"].request_count, 1);
      EXPECT_EQ(data.ips["10.0.0.7"].kept, Json::object()) << "nothing of the old entry stays";
      EXPECT_EQ(decide(data, "10.0.0.7").allowed, allowed_before);
    }
  }
}

// The return value is the status before the change, or none when the address was not listed, so a
// caller can tell an update from an addition.
TEST(IpAccessRuleTest, SettingAStatusUpdatesAListedAddressOrAddsOneByHand) {
  IpAccessData data = default_data();
  data.ips["10.0.0.1"] = with_status(std::nullopt);
  data.ips["10.0.0.2"] = with_status("restricted");

  EXPECT_EQ(set_status(data, "10.0.0.1", "restricted", kMorning), "allowed")
      << "an absent status was allowed";
  EXPECT_EQ(set_status(data, "10.0.0.2", "allowed", kMorning), "restricted");
  EXPECT_EQ(set_status(data, "10.0.0.3", "restricted", kMorning + 5s), std::nullopt);

  EXPECT_THAT(addresses(data), ElementsAre("10.0.0.1", "10.0.0.2", "10.0.0.3"));
  // The time passed in is not used for a listed address: last_seen stays at 2025-01-01, since
  // setting a status is not a request.
  EXPECT_EQ(data.ips["10.0.0.2"], with_status("allowed")) << "only the status changed";
  // An address added by hand has made no request yet, hence the count 0 and the type "N/A"; both
  // times are the moment passed in, 08:15:30 plus 5 seconds.
  EXPECT_EQ(data.ips["10.0.0.3"], added("restricted", "2025-03-01T08:15:35Z", 0, "N/A"));
}

TEST(IpAccessRuleTest, TheLimitDropsTheLeastRecentlySeenFirst) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> last_seen;  // of 10.0.0.1, 10.0.0.2, ...
    long long limit;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"within the limit", {"2025-01-03", "2025-01-01"}, 2, {}},
      {"the oldest goes", {"2025-01-02", "2025-01-01", "2025-01-03"}, 2, {"10.0.0.2"}},
      {"two go, oldest first",
       {"2025-01-03", "2025-01-01", "2025-01-04", "2025-01-02"},
       2,
       {"10.0.0.2", "10.0.0.4"}},
      {"ties go in map order",
       {"2025-01-01", "2025-01-01", "2025-01-01"},
       1,
       {"10.0.0.1", "10.0.0.2"}},
      {"none seen goes first", {"2025-01-01", std::nullopt, "2025-01-02"}, 2, {"10.0.0.2"}},
      {"compared as text", {"2025-01-01T10:00:00.5Z", "2025-01-01T10:00:00Z"}, 1, {"10.0.0.1"}},
      {"a limit of zero empties", {"2025-01-02", "2025-01-01"}, 0, {"10.0.0.2", "10.0.0.1"}},
      {"a negative limit empties", {"2025-01-02", "2025-01-01"}, -5, {"10.0.0.2", "10.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpRecords ips;
    std::vector<std::string> kept_addresses;
    for (std::size_t i = 0; i < c.last_seen.size(); ++i) {
      std::string address = "10.0.0." + std::to_string(i + 1);
      ips[address] = with_status("allowed");
      ips[address].last_seen = c.last_seen[i];
      // What is expected to stay is gathered in insertion order, so the last check covers the
      // order as well as the members.
      if (std::find(c.removed.begin(), c.removed.end(), address) == c.removed.end())
        kept_addresses.push_back(address);
    }
    // The returned list is in order of removal, oldest first, not in map order.
    EXPECT_THAT(enforce_limit(ips, c.limit), ElementsAreArray(c.removed));
    std::vector<std::string> left;
    for (const auto& [address, record] : ips) left.push_back(address);
    EXPECT_THAT(left, ElementsAreArray(kept_addresses)) << "the rest keep their order";
  }
}

TEST(IpAccessRuleTest, TimestampsAreUtcWithMicrosecondsUnlessZero) {
  // The fraction is either absent or six digits wide: 7 microseconds become ".000007". Going back
  // 500 ms from second 30 must borrow from the seconds and give "29.500000".
  const std::pair<clock::TimePoint, std::string> cases[] = {
      {kMorning, "2025-03-01T08:15:30Z"},
      {kMorning + 123456us, "2025-03-01T08:15:30.123456Z"},
      {kMorning + 7us, "2025-03-01T08:15:30.000007Z"},
      {kMorning - 500ms, "2025-03-01T08:15:29.500000Z"},
  };
  for (const auto& [moment, text] : cases) EXPECT_EQ(utc_timestamp(moment), text);
}

// Every request looks its address up: after removals the index must still
// lead each address to its own record, in the order they were added.
TEST(IpRecordsTest, RemovalsKeepEveryOtherAddressFoundInItsPlace) {
  IpRecords ips;
  // Each count equals the number in its address, so a lookup that lands on a neighbour's record is
  // noticed.
  for (int i = 0; i < 6; ++i) ips["10.0.0." + std::to_string(i)].request_count = i;
  for (const char* address : {"10.0.0.0", "10.0.0.3", "10.0.0.9"})
    ips.erase(address);                // the first, one in the middle, one never listed
  ips["10.0.0.3"].request_count = 30;  // back, at the end
  std::vector<std::string> order;
  for (const auto& [address, record] : ips) order.push_back(address);
  EXPECT_THAT(order, ElementsAre("10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.5", "10.0.0.3"));
  for (const auto& [address, count] : std::vector<std::pair<std::string, long long>>{
           {"10.0.0.1", 1}, {"10.0.0.2", 2}, {"10.0.0.4", 4}, {"10.0.0.5", 5}, {"10.0.0.3", 30}}) {
    auto found = ips.find(address);
    // An end iterator must not be dereferenced, so a missing address ends the test here.
    ASSERT_NE(found, ips.end()) << address;
    EXPECT_EQ(found->first, address);
    EXPECT_EQ(found->second.request_count, count) << address;
  }
  EXPECT_EQ(ips.find("10.0.0.0"), ips.end());
  EXPECT_EQ(ips.size(), 5u);
}

}  // namespace
}  // namespace ip_access
}  // namespace veltrin
