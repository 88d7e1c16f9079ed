/*
 * Posts price data to a local HTTP peer and checks the returned result, the counters, the log
 * lines and the bodies the peer recorded. The address chosen for a case decides how the peer
 * answers: a status, a stall, a reset, or trouble for the first few posts only. A poster is built
 * for one address with its own retry schedule and logger, while the statistics belong to the
 * caller and add up over posts. A loop that starts a fresh log has to take a new logger before it
 * builds the next poster.
 */
#include "features/price_api_poster.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "features/price_export_fixture.h"
#include "support/socket_calls.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// A single attempt: what one request does, before any retry.
const PostRetrySchedule kOneAttempt{{}, 0ms};

// Makes posters on top of the shared price export fixture: poster() tries once unless it is given
// a schedule, retrying() uses the shortened one.
class PriceApiPosterTest : public test::PriceExportFixture {
 protected:
  PriceApiPoster poster(const std::string& url, bool deeper_logging = false,
                        const std::filesystem::path& dump_folder = "log/price_export",
                        PostRetrySchedule retry = kOneAttempt, std::stop_token stop = {}) {
    PriceApiSettings settings;
    settings.api_url = url;
    settings.token = test::kToken;
    settings.deeper_logging = deeper_logging;
    settings.dump_folder = dump_folder;
    // Short limits keep the stalling cases quick, as each of their attempts lasts until a timeout
    // runs out.
    settings.batch_timeouts = {2s, 1s};
    settings.day_timeouts = {2s, 1s};
    settings.retry = std::move(retry);
    return PriceApiPoster(settings, price_logger, std::move(stop));
  }
  // By default this makes up to five attempts with 5 ms between them, the figures that the
  // expected log lines below contain.
  PriceApiPoster retrying(const std::string& url, PostRetrySchedule retry = shrunk_retry(),
                          std::stop_token stop = {}) {
    return poster(url, false, "log/price_export", std::move(retry), std::move(stop));
  }
  // A path of its own for each case, so that the peer counts its posts afresh.
  std::string first_posts(int count, const std::string& answer, const std::string& query = "") {
    // With count 2 and answer "503" the first two posts to the address get a 503 and the third is
    // accepted. The growing case number keeps two calls with the same arguments from sharing a
    // count.
    return api_url(fmt::format("first/{}/{}/case{}{}", count, answer, ++cases_, query));
  }

  // Belongs to the current log. After fresh_log() it has to be taken again, or the poster would go
  // on writing to the earlier one.
  ComponentLogger price_logger = log().logger("PRICE");
  int cases_ = 0;
};

// Expected figures for a post that was tried once, hence the fixed attempts = 1.
PriceExportStats counted(int batches_sent, int batch_errors, int http_errors, int network_errors) {
  PriceExportStats stats;
  stats.batches_sent = batches_sent;
  stats.batch_errors = batch_errors;
  stats.http_errors = http_errors;
  stats.network_errors = network_errors;
  stats.attempts = 1;
  return stats;
}

const std::string kBatch = "2 dates (01.03.2025 to 02.03.2025)";
// Holds text outside ASCII, so comparing the recorded bodies also shows that the encoding survives
// each attempt.
const std::string kBody = "[{\"a\": 1, \"name\": \"Люкс\"}]";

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
  // A failed batch counts as one batch error, plus a network error when no usable answer came. A
  // failed day counts as either an http error or a network error. Just 200 is a success: 201 is
  // refused like 500. A successful day leaves the four counters at zero.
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
    price_logger = log().logger("PRICE");
    PriceExportStats stats;
    PriceApiPoster api = poster(c.url);
    Result<void> posted = c.is_batch ? api.post_batch("[{\"a\": 1}]", batch, stats)
                                     : api.post_day("[{\"a\": 1}]", "01.03.2025", stats);
    // Comparing the whole record as text also catches a counter that moved when it should not
    // have.
    EXPECT_EQ(to_inline_notation(stats.record()), to_inline_notation(c.counts.record()));
    // The first word of line_start is the log level and the rest, after one space, is the message:
    // "INFO [PRICE] ..." is cut at position 4 and the message starts at 5.
    std::string level = c.line_start.substr(0, c.line_start.find(' '));
    EXPECT_TRUE(log().contains_prefix(level, c.line_start.substr(level.size() + 1)));
    if (!c.kind) {
      EXPECT_TRUE(posted) << posted.reason();
      continue;
    }
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.kind(), *c.kind) << posted.reason();
    EXPECT_TRUE(posted.reason().starts_with(c.reason_start)) << posted.reason();
    EXPECT_FALSE(posted.reason().empty());
    EXPECT_EQ(posted.reason().find(test::kToken), std::string::npos);
  }
  // The five are the batches answered 200, 500 and 201 and the days answered 200 and 500. The
  // stalled post is not recorded, and those to the closed port and the empty address never get
  // there.
  EXPECT_EQ(requests().size(), 5u) << "each answered post reached the API once";
}

TEST_F(PriceApiPosterTest, PostsWithinOneSecondGetDumpsOfTheirOwnAndAFailedDumpLeavesThePost) {
  PriceExportStats stats;
  PriceApiPoster dumping = poster(api_url("200"), true);
  ASSERT_TRUE(dumping.post_batch("[1]", "first", stats));
  ASSERT_TRUE(dumping.post_batch("[2]", "second", stats));
  // The fixture's clock stands still, so both posts get the same time in their file names and the
  // second pair is told apart by _2.
  for (const char* name : {"request_20250301_100000.json", "response_20250301_100000.json",
                           "request_20250301_100000_2.json", "response_20250301_100000_2.json"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("log/price_export") / name)) << name;
  }
  // Shows that the _2 file belongs to the second post, so the first dump was not overwritten.
  EXPECT_EQ(nlohmann::ordered_json::parse(
                test::read_file("log/price_export/request_20250301_100000_2.json"))["batch_info"],
            "second");
  EXPECT_TRUE(log().contains(
      "INFO",
      "[PRICE] Deeper logging: Saved HTTP data to log/price_export/request_20250301_100000_2.json "
      "and log/price_export/response_20250301_100000_2.json"));

  // An ordinary file bearing the folder's name, so that no dump can be written below it.
  test::write_file("not-a-folder", "");
  PriceApiPoster blocked = poster(api_url("200"), true, "not-a-folder");
  EXPECT_TRUE(blocked.post_batch("[3]", "third", stats)) << "a dump never decides the post";
  EXPECT_TRUE(log().contains_prefix("ERROR", "[PRICE] Failed to save deeper logging data: "));
  // One stats object went through two posters, so the figure is the sum of the two dumped posts
  // and the one whose dump failed.
  EXPECT_EQ(stats.batches_sent, 3);
}

TEST_F(PriceApiPosterTest, OnlyABusyServiceOrALostConnectionIsPostedAgain) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/api";
  struct Case {
    std::string url;
    int attempts;
    int recorded;  // posts the API recorded
    std::string last_line;
  };
  // For "reset" the first nine posts are cut off, more than the two attempts made, so it never
  // recovers; the API has recorded each body before the cut. A stalled post leaves no record.
  // "garbage" is an answer that is not HTTP: it is logged as a network error but not posted again.
  const Case cases[] = {
      {api_url("429"), 2, 2, "HTTP error posting batched price data " + kBatch + ": Status 429"},
      {api_url("502"), 2, 2, "HTTP error posting batched price data " + kBatch + ": Status 502"},
      {api_url("503"), 2, 2, "HTTP error posting batched price data " + kBatch + ": Status 503"},
      {api_url("504"), 2, 2, "HTTP error posting batched price data " + kBatch + ": Status 504"},
      {first_posts(9, "reset"), 2, 2, "Connection error posting batched price data " + kBatch},
      {closed, 2, 0, "Connection error posting batched price data " + kBatch},
      {api_url("stall"), 2, 0, "Timeout posting batched price data " + kBatch},
      {api_url("500"), 1, 1, "HTTP error posting batched price data " + kBatch + ": Status 500"},
      {api_url("400"), 1, 1, "HTTP error posting batched price data " + kBatch + ": Status 400"},
      {api_url("201"), 1, 1, "HTTP error posting batched price data " + kBatch + ": Status 201"},
      {api_url("garbage"), 1, 0, "Network error posting batched price data " + kBatch},
      {"", 1, 0, "Network error posting batched price data " + kBatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Called again for each case because bodies() is compared case by case and must not hold the
    // posts of the one before.
    SetUp();
    fresh_log();
    price_logger = log().logger("PRICE");
    PriceExportStats stats;
    // A single wait of 1 ms means two attempts at most.
    Result<void> posted = retrying(c.url, {{1ms}, 2s}).post_batch(kBody, kBatch, stats);
    ASSERT_FALSE(posted);
    EXPECT_EQ(stats.attempts, c.attempts);
    // Counts posts that needed another attempt, not the extra attempts. With two attempts at most
    // the figures agree, 1 or 0; the next test has five attempts and still one retried post.
    EXPECT_EQ(stats.retried_posts, c.attempts - 1);
    EXPECT_EQ(stats.batch_errors, 1) << "a batch counts once however often it was posted";
    EXPECT_EQ(stats.batches_sent, 0);
    EXPECT_EQ(bodies(), std::vector<std::string>(c.recorded, kBody));
    // The warning about attempt 1 is worded differently, so this text matches the final error line
    // alone.
    EXPECT_EQ(log().count_containing("posting batched price data " + kBatch + ": "), 1)
        << "the lasting failure is logged once, as without retries";
    EXPECT_TRUE(log().contains_prefix("ERROR", "[PRICE] " + c.last_line));
    const std::string retry_line = "[PRICE] Batch 1 (" + kBatch + ") attempt 1 of 2 failed: ";
    const std::string given_up = "[PRICE] Batch 1 (" + kBatch + ") given up after 2 attempts";
    // The warning, the "given up" line and the ending of the reason appear together or not at all:
    // a post that is tried once is reported as if there were no schedule.
    EXPECT_EQ(log().contains_prefix("WARNING", retry_line), c.attempts == 2);
    EXPECT_EQ(log().contains("ERROR", given_up), c.attempts == 2);
    EXPECT_EQ(posted.reason().ends_with(" (given up after 2 attempts)"), c.attempts == 2)
        << posted.reason();
  }
}

TEST_F(PriceApiPosterTest, APassingTroubleEndsInOneAcceptedBatchWithTheSameBodyEachTime) {
  struct Case {
    std::string url;
    int attempts;
    std::string first_failure;
  };
  // Two refusals mean success on attempt 3. Four refusals use up the schedule's waits, so success
  // comes on attempt 5, the last one allowed.
  const Case cases[] = {
      {first_posts(2, "503"), 3, "HTTP status 503: answer 503; posting again in 5 ms"},
      {first_posts(4, "502"), 5, "HTTP status 502: answer 502; posting again in 5 ms"},
      {first_posts(2, "reset"), 3, test::reset_connection_words() + "; posting again in 5 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SetUp();
    fresh_log();
    price_logger = log().logger("PRICE");
    PriceExportStats stats;
    Result<void> posted = retrying(c.url).post_batch(kBody, kBatch, stats);
    ASSERT_TRUE(posted) << posted.reason();
    EXPECT_EQ(stats.attempts, c.attempts);
    EXPECT_EQ(stats.retried_posts, 1);
    EXPECT_EQ(stats.batches_sent, 1);
    EXPECT_EQ(stats.batch_errors, 0) << "refusals that were overcome are no batch errors";
    EXPECT_EQ(stats.network_errors, 0);
    EXPECT_EQ(bodies(), std::vector<std::string>(c.attempts, kBody)) << "byte for byte";
    const std::string label = "[PRICE] Batch 1 (" + kBatch + ")";
    EXPECT_TRUE(log().contains("WARNING", label + " attempt 1 of 5 failed: " + c.first_failure))
        << testing::PrintToString(log().messages("WARNING"));
    // The accepted attempt leaves no warning, so three attempts leave two lines and five leave
    // four.
    EXPECT_EQ(log().messages("WARNING").size(), static_cast<std::size_t>(c.attempts - 1))
        << "one line for each refused attempt";
    EXPECT_TRUE(
        log().contains("INFO", label + fmt::format(" accepted on attempt {} of 5", c.attempts)));
    EXPECT_TRUE(log().contains(
        "INFO", "[PRICE] Successfully posted batched price data: " + kBatch + " (Status: 200)"));
    EXPECT_TRUE(log().messages("ERROR").empty());
  }
}

TEST_F(PriceApiPosterTest, AServiceThatStaysBusyGetsExactlyFivePostsInBoundedTime) {
  PriceExportStats stats;
  auto began = Clock::now();
  Result<void> posted = retrying(api_url("503")).post_batch(kBody, kBatch, stats);
  // The waits add up to 20 ms; the limit is this wide so that a slow machine does not fail the
  // test.
  EXPECT_LT(Clock::now() - began, 30s) << "four waits of 5 ms";
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.kind(), FailureKind::refused);
  EXPECT_EQ(posted.reason(), "HTTP status 503: answer 503 (given up after 5 attempts)");
  EXPECT_EQ(bodies(), std::vector<std::string>(5, kBody));
  EXPECT_EQ(stats.attempts, 5);
  EXPECT_EQ(stats.retried_posts, 1);
  EXPECT_EQ(stats.batch_errors, 1);
  const std::string label = "[PRICE] Batch 1 (" + kBatch + ")";
  // Stops at 4 because a warning announces the next attempt. The fifth failure has none to
  // announce and is reported by the two ERROR lines below.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_TRUE(log().contains(
        "WARNING", label + fmt::format(" attempt {} of 5 failed: HTTP status 503: answer 503; "
                                       "posting again in 5 ms",
                                       attempt)));
  }
  EXPECT_FALSE(log().contains_prefix("WARNING", label + " attempt 5 of 5"));
  EXPECT_TRUE(log().contains("ERROR", "[PRICE] HTTP error posting batched price data " + kBatch +
                                          ": Status 503, Response: answer 503"));
  EXPECT_TRUE(log().contains("ERROR", label + " given up after 5 attempts"));
}

TEST_F(PriceApiPosterTest, RetryAfterInSecondsOrAsADateIsHonouredUpToTheCap) {
  // The fixture's clock stands at 10:00:00 local time; the date one second later, in GMT.
  std::tm gmt = clock::utc_fields(clock::now() + 1s);
  // HTTP dates use English day and month names whatever the locale, while strftime would follow
  // the locale. The arrays start at Sunday and January to match tm_wday and tm_mon.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string date =
      fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[gmt.tm_wday], gmt.tm_mday,
                  kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
  struct Case {
    std::string retry_after;  // URL-encoded
    std::string next;
    std::chrono::milliseconds at_least;
  };
  // The cap is 1 s, so 3600 is cut to it, while the number 1 and the date one second ahead are
  // taken as they are. "soon" cannot be read and leaves the 5 ms of the schedule.
  const Case cases[] = {
      {"1", "posting again in 1 s (Retry-After)", 1s},
      {date, "posting again in 1 s (Retry-After)", 1s},
      {"3600", "posting again in 1 s (Retry-After asked for 3600 s, more than the 1 s allowed)",
       1s},
      {"soon", "posting again in 5 ms (Retry-After 'soon' not understood)", 5ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    fresh_log();
    price_logger = log().logger("PRICE");
    std::string query = "?retry_after=";
    // Among these values only the date contains spaces, and a space may not stand in a URL as it
    // is.
    for (char ch : c.retry_after) query += ch == ' ' ? std::string("%20") : std::string(1, ch);
    PriceExportStats stats;
    auto began = Clock::now();
    Result<void> posted = retrying(first_posts(1, "429", query), {{5ms, 5ms, 5ms, 5ms}, 1s})
                              .post_batch(kBody, kBatch, stats);
    // Measured with steady_clock, since the fixture's clock stands still and would show no time
    // passing.
    EXPECT_GE(Clock::now() - began, c.at_least) << "the wait really was made";
    ASSERT_TRUE(posted) << posted.reason();
    EXPECT_EQ(stats.attempts, 2);
    EXPECT_TRUE(log().contains("WARNING", "[PRICE] Batch 1 (" + kBatch +
                                              ") attempt 1 of 5 failed: HTTP status 429: "
                                              "answer 429; " +
                                              c.next))
        << testing::PrintToString(log().messages("WARNING"));
  }
}

TEST_F(PriceApiPosterTest, ASingleDayIsPostedAgainTheSameWay) {
  PriceExportStats stats;
  Result<void> posted = retrying(first_posts(1, "504")).post_day(kBody, "01.03.2025", stats);
  ASSERT_TRUE(posted) << posted.reason();
  EXPECT_EQ(stats.attempts, 2);
  // The 504 that was overcome leaves no trace in the error count; it shows in attempts and in the
  // warning.
  EXPECT_EQ(stats.http_errors, 0);
  EXPECT_TRUE(log().contains("WARNING",
                             "[PRICE] Price data for date 01.03.2025 attempt 1 of 5 failed: HTTP "
                             "status 504: answer 504; posting again in 5 ms"));
  EXPECT_EQ(bodies(), std::vector<std::string>(2, kBody));
}

TEST_F(PriceApiPosterTest, AStopDuringTheWaitEndsItAtOnceAndTheBatchIsNotPostedAgain) {
  std::stop_source stop;
  PriceExportStats stats;
  PriceApiPoster api = retrying(api_url("503"), {{60s}, 120s}, stop.get_token());
  // The task uses `api` and `stats` by reference. The future is declared after them, and a future
  // from std::async waits for its task when destroyed, so an ASSERT that returns early does not
  // pull them away from under the post.
  std::future<Result<void>> posting =
      std::async(std::launch::async, [&] { return api.post_batch(kBody, kBatch, stats); });
  // The stop has to fall into the wait after the first attempt. Asked for earlier, it would meet
  // the post itself and not the case tested here.
  ASSERT_TRUE(log().wait_for("posting again in 60 s", 30s));
  auto asked = Clock::now();
  stop.request_stop();
  // 30 s is half of the scheduled wait, so a post that slept through its minute would fail here.
  ASSERT_EQ(posting.wait_for(30s), std::future_status::ready) << "the minute's wait went on";
  EXPECT_LT(Clock::now() - asked, 30s);
  // The statistics are read after this point, once the posting thread is done with them.
  Result<void> posted = posting.get();
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.kind(), FailureKind::refused) << "the kind of the last attempt's failure";
  EXPECT_EQ(posted.reason(),
            "the program stopped before batch 1 could be posted again (its last attempt: HTTP "
            "status 503: answer 503)");
  // The stop is noted in the statistics with the bare reason, while the returned failure also
  // names the last attempt's answer. The batch still counts as an error, since it was not
  // accepted.
  ASSERT_TRUE(stats.stopped);
  EXPECT_EQ(stats.stopped->reason, "the program stopped before batch 1 could be posted again");
  EXPECT_EQ(stats.attempts, 1);
  EXPECT_EQ(stats.batch_errors, 1);
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_TRUE(log().contains(
      "ERROR", "[PRICE] Batch 1 (" + kBatch + ") not posted again: the program is stopping"));
}

}  // namespace
}  // namespace veltrin
