#include "core/journal/refusal_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin {
namespace {

struct Refusal {
  std::string sender;
  unsigned status;
  double at;
};

// A record as "sender status count@time reason".
std::string text_of(const RefusedRequestRecord& record) {
  return record.sender + " " + std::to_string(record.status) + " " + std::to_string(record.count) +
         "@" + std::to_string(static_cast<int>(record.refused_at * 10)) + " " + record.reason;
}

// The refusals one after another, then what closing(at `close_at`) adds.
std::vector<std::string> records_of(const std::vector<Refusal>& refusals, double close_at) {
  RefusalLimit limit;
  std::vector<std::string> records;
  int n = 0;
  for (const Refusal& refusal : refusals) {
    for (const RefusedRequestRecord& record : limit.refused(
             refusal.sender, refusal.status, "reason " + std::to_string(++n), refusal.at)) {
      records.push_back(text_of(record));
    }
  }
  for (const RefusedRequestRecord& record : limit.closing(close_at))
    records.push_back(text_of(record));
  return records;
}

TEST(RefusalLimitTest, OneRecordASecondPerSenderAndStatusAndTheRestCounted) {
  struct Case {
    const char* what;
    std::vector<Refusal> refusals;
    double close_at;
    std::vector<std::string> records;
  };
  const std::string a = "10.0.0.1", b = "10.0.0.2";
  for (const Case& c : std::vector<Case>{
           {"one refusal: one record at once",
            {{a, 400, 100.0}},
            200,
            {a + " 400 1@1000 reason 1"}},
           {"three in a second: the first, then a closing record for two",
            {{a, 400, 100.0}, {a, 400, 100.3}, {a, 400, 100.9}},
            200,
            {a + " 400 1@1000 reason 1", a + " 400 2@1009 reason 3"}},
           {"a closing record waits for its second to pass",
            {{a, 400, 100.0}, {a, 400, 100.5}},
            100.9,
            {a + " 400 1@1000 reason 1"}},
           {"the next second's record stands for those folded before it",
            {{a, 400, 100.0}, {a, 400, 100.2}, {a, 400, 100.4}, {a, 400, 101.0}},
            101.5,
            {a + " 400 1@1000 reason 1", a + " 400 3@1010 reason 4"}},
           {"senders and statuses are limited apart",
            {{a, 400, 100.0}, {b, 400, 100.1}, {a, 403, 100.2}, {a, 400, 100.3}},
            200,
            {a + " 400 1@1000 reason 1", b + " 400 1@1001 reason 2", a + " 403 1@1002 reason 3",
             a + " 400 1@1003 reason 4"}},
           {"refusals a second or more apart are each recorded",
            {{a, 413, 100.0}, {a, 413, 101.0}, {a, 413, 105.0}},
            200,
            {a + " 413 1@1000 reason 1", a + " 413 1@1010 reason 2", a + " 413 1@1050 reason 3"}},
           {"a clock set back opens a new second at once",
            {{a, 503, 100.0}, {a, 503, 100.5}, {a, 503, 90.0}},
            200,
            {a + " 503 1@1000 reason 1", a + " 503 2@900 reason 3"}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(records_of(c.refusals, c.close_at), c.records);
  }
}

// A flood from many senders in one second: the oldest pairs are closed to
// make room, no count is lost, and what is remembered stays bounded.
TEST(RefusalLimitTest, BeyondTheTrackedPairsTheOldestIsClosedAndNoCountIsLost) {
  RefusalLimit limit;
  std::int64_t refusals = 0, counted = 0;
  double at = 1000.0;
  auto refuse = [&](int sender) {
    std::vector<RefusedRequestRecord> made =
        limit.refused("10.1." + std::to_string(sender), 400, "Invalid JSON format", at);
    at += 0.0001;
    ++refusals;
    for (const RefusedRequestRecord& record : made) counted += record.count;
    EXPECT_LE(limit.tracked(), RefusalLimit::kMaxTracked);
    return made;
  };
  for (int sender = 0; sender < 1200; ++sender) EXPECT_EQ(refuse(sender).size(), 1u);
  for (int again = 0; again < 2; ++again) {
    for (int sender = 700; sender < 1200; ++sender) EXPECT_TRUE(refuse(sender).empty());
  }
  std::int64_t closed_for_room = 0;
  for (int sender = 2000; sender < 2600; ++sender) {
    for (const RefusedRequestRecord& record : refuse(sender)) {
      if (record.sender != "10.1." + std::to_string(sender)) closed_for_room += record.count;
    }
  }
  EXPECT_EQ(closed_for_room, 200) << "senders 700-799, two folded each, closed to make room";
  for (const RefusedRequestRecord& record : limit.close_all()) counted += record.count;
  EXPECT_EQ(counted, refusals);
  EXPECT_EQ(limit.tracked(), 0u);
}

}  // namespace
}  // namespace veltrin
