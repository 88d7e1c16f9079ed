/*
 * Posts price data to a recording HTTP API and checks what each outcome leaves behind: the
 * returned result, the counters and the log line. The fixture supplies the API, a fixed clock and
 * a working folder that is new for each test. The first test runs a table of batch and single-day
 * posts against answers, a stall, a closed port and an empty address. The second turns on deeper
 * logging and checks the request and response dumps written beside the posts.
 */
#include "features/price_api_poster.h"

#include <gtest/gtest.h>

#include "features/price_export_fixture.h"
#include "support/socket_calls.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

class PriceApiPosterTest : public test::PriceExportFixture {
 protected:
  // The timeouts are kept short so that the stalled case ends within seconds. The default dump
  // folder is relative and so lands in the test's own working folder.
  PriceApiPoster poster(const std::string& url, bool deeper_logging = false,
                        const std::filesystem::path& dump_folder = "log/price_export") {
    PriceApiSettings settings;
    settings.api_url = url;
    settings.token = test::kToken;
    settings.deeper_logging = deeper_logging;
    settings.dump_folder = dump_folder;
    settings.batch_timeouts = {2s, 1s};
    settings.day_timeouts = {2s, 1s};
    return PriceApiPoster(settings, price_logger);
  }

  // Base class members are built first, so the fixture's log already exists when this logger is
  // taken from it.
  ComponentLogger price_logger = log().logger("PRICE");
};

// The arguments follow the order of the fields set below, and a swap would still compile. For
// example, counted(0, 1, 0, 1) is one failed batch that was also a network error.
PriceExportStats counted(int batches_sent, int batch_errors, int http_errors, int network_errors) {
  PriceExportStats stats;
  stats.batches_sent = batches_sent;
  stats.batch_errors = batch_errors;
  stats.http_errors = http_errors;
  stats.network_errors = network_errors;
  return stats;
}

TEST_F(PriceApiPosterTest, EachOutcomeIsLoggedCountedAndReturnedWithItsCause) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/api";
  const std::string batch = "2 dates (01.03.2025 to 02.03.2025)";
  struct Case {
    std::string url;
    bool is_batch;
    std::optional<FailureKind> kind;  // absent: success
    std::string reason_start;
    PriceExportStats counts;
    std::string line_start;
  };
  // Batches and days count differently. A 500 gives a batch (0, 1, 0, 0) but a day (0, 0, 1, 0),
  // and a closed port gives (0, 1, 0, 1) against (0, 0, 0, 1). A posted day raises none of these
  // counters. Status 201 is a refusal here, although HTTP classes it as a success.
  const Case cases[] = {
      {api_url("200"), true, std::nullopt, "", counted(1, 0, 0, 0),
       "INFO [PRICE] Successfully posted batched price data: " + batch + " (Status: 200)"},
      {api_url("500"), true, FailureKind::refused, "HTTP status 500: answer 500",
       counted(0, 1, 0, 0),
       "ERROR [PRICE] HTTP error posting batched price data " + batch +
           ": Status 500, Response: answer 500"},
      {api_url("201"), true, FailureKind::refused, "HTTP status 201: answer 201",
       counted(0, 1, 0, 0), "ERROR [PRICE] HTTP error posting batched price data " + batch},
      {api_url("stall"), true, FailureKind::timed_out, "Read timed out", counted(0, 1, 0, 1),
       "ERROR [PRICE] Timeout posting batched price data " + batch + ": Read timed out"},
      {closed, true, FailureKind::unreachable, "Failed to connect to 127.0.0.1 port ",
       counted(0, 1, 0, 1),
       "ERROR [PRICE] Connection error posting batched price data " + batch +
           ": Failed to connect to 127.0.0.1 port "},
      {"", true, FailureKind::bad_input, "", counted(0, 1, 0, 1),
       "ERROR [PRICE] Network error posting batched price data " + batch + ": "},
      {api_url("200"), false, std::nullopt, "", counted(0, 0, 0, 0),
       "INFO [PRICE] Successfully posted price data for date: 01.03.2025 (Status: 200)"},
      {api_url("500"), false, FailureKind::refused, "HTTP status 500: answer 500",
       counted(0, 0, 1, 0),
       "ERROR [PRICE] HTTP error posting price data for date 01.03.2025: Status 500, "
       "Response: answer 500"},
      {closed, false, FailureKind::unreachable, "Failed to connect to 127.0.0.1 port ",
       counted(0, 0, 0, 1),
       "ERROR [PRICE] Connection error posting price data for date 01.03.2025: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.is_batch ? " batch" : " day"));
    fresh_log();
    // fresh_log destroys the old capture, so the logger has to be taken again before a poster is
    // built with it.
    price_logger = log().logger("PRICE");
    PriceExportStats stats;
    PriceApiPoster api = poster(c.url);
    Result<void> posted = c.is_batch ? api.post_batch("[{\"a\": 1}]", batch, stats)
                                     : api.post_day("[{\"a\": 1}]", "01.03.2025", stats);
    EXPECT_EQ(to_inline_notation(stats.record()), to_inline_notation(c.counts.record()));
    // The expected line begins with its level. For "INFO [PRICE] ..." the first space is at 4, so
    // the level is "INFO" and the message starts at 5.
    std::string level = c.line_start.substr(0, c.line_start.find(' '));
    EXPECT_TRUE(log().contains_prefix(level, c.line_start.substr(level.size() + 1)));
    if (!c.kind) {
      EXPECT_TRUE(posted) << posted.reason();
      continue;
    }
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.kind(), *c.kind) << posted.reason();
    EXPECT_TRUE(posted.reason().starts_with(c.reason_start)) << posted.reason();
    // The empty address case has no expected start, and every string starts with an empty one.
    // This check still demands that some reason is given.
    EXPECT_FALSE(posted.reason().empty());
    EXPECT_EQ(posted.reason().find(test::kToken), std::string::npos);
  }
  // The records build up over the whole table, because only SetUp clears them. Three batches (200,
  // 500, 201) and two days (200, 500) were answered, which makes five; the stalled post is not
  // among them.
  EXPECT_EQ(requests().size(), 5u) << "each answered post reached the API once";
}

TEST_F(PriceApiPosterTest, PostsWithinOneSecondGetDumpsOfTheirOwnAndAFailedDumpLeavesThePost) {
  PriceExportStats stats;
  // The fixture holds the clock at 10:00:00 on 01.03.2025, so both posts get the same time stamp.
  // The second pair of files must take the suffix _2 instead of overwriting the first.
  PriceApiPoster dumping = poster(api_url("200"), true);
  ASSERT_TRUE(dumping.post_batch("[1]", "first", stats));
  ASSERT_TRUE(dumping.post_batch("[2]", "second", stats));
  for (const char* name : {"request_20250301_100000.json", "response_20250301_100000.json",
                           "request_20250301_100000_2.json", "response_20250301_100000_2.json"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("log/price_export") / name)) << name;
  }
  // Reading the name back shows that the suffixed file belongs to the second post, not just that
  // it exists.
  EXPECT_EQ(nlohmann::ordered_json::parse(
                test::read_file("log/price_export/request_20250301_100000_2.json"))["batch_info"],
            "second");
  EXPECT_TRUE(log().contains(
      "INFO",
      "[PRICE] Deeper logging: Saved HTTP data to log/price_export/request_20250301_100000_2.json "
      "and log/price_export/response_20250301_100000_2.json"));

  // An ordinary file stands where the dump folder should be, so no dump can be written under it.
  // The post must still succeed and be counted, bringing batches_sent to 3.
  test::write_file("not-a-folder", "");
  PriceApiPoster blocked = poster(api_url("200"), true, "not-a-folder");
  EXPECT_TRUE(blocked.post_batch("[3]", "third", stats)) << "a dump never decides the post";
  EXPECT_TRUE(log().contains_prefix("ERROR", "[PRICE] Failed to save deeper logging data: "));
  EXPECT_EQ(stats.batches_sent, 3);
}

}  // namespace
}  // namespace veltrin
