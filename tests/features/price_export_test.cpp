/*
 * Runs the price export against a local API and a sandbox database and checks what was posted,
 * counted and logged. The usual path is to seed rates, change settings, run the range, then
 * compare the statistics, the recorded bodies and the log lines. The last part of the API address
 * picks the API's behaviour, from a plain status to a stalled or reset connection. Loggers are
 * taken from the current log capture when the environment is built, so a fresh log has to come
 * before the run.
 */
#include "features/price_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "features/price_export_fixture.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

using nlohmann::ordered_json;
using test::kToken;
using test::local_time;
using test::read_file;
using namespace std::chrono_literals;

using PriceExportTest = test::PriceExportFixture;

TEST_F(PriceExportTest, TheRangeRunsToTheSameDayMonthsAheadClippedToTheMonthsEnd) {
  struct Case {
    clock::TimePoint now;
    const char* months;
    int days;
    std::string line;
  };
  // Both ends count as days. One month after 31 January would be 31 February, clipped to the 28th:
  // 1 day of January and 28 of February make 29. Two months from 31 December give 1 + 31 + 28 =
  // 60. Zero months leave today alone, and a negative number puts the end before the start, which
  // gives 0 days instead of a negative count.
  const Case cases[] = {
      {local_time(2025, 1, 31, 10, 0), "1", 29,
       "Exporting prices for 29 days from 31.01.2025 to 28.02.2025 (months: 1)"},
      {local_time(2025, 3, 15, 10, 0), "12", 366,
       "Exporting prices for 366 days from 15.03.2025 to 15.03.2026 (months: 12)"},
      {local_time(2024, 12, 31, 23, 0), "2", 60,
       "Exporting prices for 60 days from 31.12.2024 to 28.02.2025 (months: 2)"},
      {local_time(2025, 3, 1, 10, 0), "0", 1,
       "Exporting prices for 1 days from 01.03.2025 to 01.03.2025 (months: 0)"},
      {local_time(2025, 3, 1, 10, 0), "-1", 0,
       "Exporting prices for 0 days from 01.03.2025 to 01.02.2025 (months: -1)"},
  };
  for (const Case& c : cases) {
    fresh_log();
    clock::set_now_for_test(c.now);
    config->set("months", c.months);
    PriceExportStats stats = run_range();
    EXPECT_TRUE(log().contains("INFO", "[PRICE] " + c.line)) << c.line;
    EXPECT_EQ(stats.total_days, c.days) << c.line;
    EXPECT_EQ(stats.failed_days, c.days) << "no data in the sandbox: " << c.line;
    EXPECT_EQ(stats.successful_days, 0);
  }
  EXPECT_TRUE(bodies().empty());
  // The log here belongs to the last case, with 0 days in total, so this also pins the rate to
  // 0.0% when there is nothing to divide by.
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Success rate: 0.0%"));
}

TEST_F(PriceExportTest, SmallDaysGoOutInThirtyDayBatchesWithTheTokenAndTextAsIs) {
  seed_days("2025-03-01", 62);
  config->set("months", "2");
  PriceExportStats stats = run_range();
  // The logged sizes are compared with the recorded bodies, so they must be bytes and not
  // characters; the Cyrillic category makes the two differ.
  EXPECT_EQ(sent_batches(),
            (std::vector<std::string>{"30 dates (01.03.2025 to 30.03.2025), size: " +
                                          std::to_string(bodies().at(0).size()) + " bytes",
                                      "30 dates (31.03.2025 to 29.04.2025), size: " +
                                          std::to_string(bodies().at(1).size()) + " bytes",
                                      "2 dates (30.04.2025 to 01.05.2025), size: " +
                                          std::to_string(bodies().at(2).size()) + " bytes"}));
  EXPECT_EQ(to_inline_notation(stats.record()),
            "{'total_days': 62, 'successful_days': 62, 'failed_days': 0, 'oracle_errors': 0, "
            "'http_errors': 0, 'json_errors': 0, 'network_errors': 0, 'batches_sent': 3, "
            "'batch_errors': 0, 'attempts': 3, 'retried_posts': 0}");

  auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  auto first = ordered_json::parse(sent[0]);
  ASSERT_EQ(first.size(), 30u);
  EXPECT_EQ(first[0]["date"], "2025-03-01");
  EXPECT_EQ(first[29]["date"], "2025-03-30");
  // Writing the parsed body again must give the same bytes. This needs the ordered JSON type,
  // which keeps the keys as they were sent; plain json would sort them.
  EXPECT_EQ(to_one_line_json(first, false), sent[0]) << "one line, ', ' and ': ', text as is";
  EXPECT_NE(sent[0].find("\"category\": \"Люкс\""), std::string::npos);
  auto request = nlohmann::json::parse(requests()[0]);
  EXPECT_EQ(request["headers"]["X-QX-Token"], kToken);
  EXPECT_EQ(request["headers"]["Content-Type"], "application/json");
  // The token travels in the request header checked above but must not reach any log line.
  EXPECT_EQ(log().count_containing(kToken), 0);
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Processing day 11/62: 11.03.2025"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Processing day 62/62: 01.05.2025"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batches posted: 3"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batches accepted: 3"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Success rate: 100.0%"));
}

TEST_F(PriceExportTest, EmptyLeadingDaysStayInTheBatchUntilDataArrives) {
  // The only day with data is day 31. The 30 empty days before it do not close the batch at its
  // limit of 30 days, so it goes out labelled with 31 dates. The 31 empty days after it cause no
  // second post, and 62 - 1 = 61 days count as failed.
  seed_days("2025-03-31", 1);
  config->set("months", "2");
  PriceExportStats stats = run_range();
  ASSERT_EQ(sent_batches().size(), 1u);
  EXPECT_TRUE(sent_batches()[0].starts_with("31 dates (01.03.2025 to 31.03.2025)"));
  EXPECT_EQ(stats.failed_days, 61);
  EXPECT_EQ(stats.batches_sent, 1);
}

TEST_F(PriceExportTest, ABatchClosesOnTheDayItsSizeReachesTheThreshold) {
  config->set("batch_max_size_kb", "1");
  config->set("months", "1");
  // The length of one day's record with a one-letter category, as the database gives it.
  seed_days("2025-03-01", 1, "A");
  auto connection = db::open_connection("veltrin/demo@sandbox:pms.db");
  auto cursor = connection->cursor();
  cursor->execute("SELECT m_qxpricejson(:1) FROM dual", {std::string("01.03.2025")});
  // The function returns a one-element array, so taking off the two brackets leaves the bytes of a
  // single record, the base for the sizes below.
  std::size_t one = std::get<std::string>(cursor->fetchone()->at(0)).size() - 2;  // without [ ]
  connection->close();

  for (int delta : {-1, 0, 1}) {
    // Calling SetUp again clears the recorded posts, so that bodies()[0] belongs to this round. It
    // also puts the size limit back to 1024 and the months to 0, which is why both are set again,
    // and the rates of the round before are deleted by hand.
    SetUp();
    test::RawSqlite("pms.db").exec("DELETE FROM pms_rates");
    config->set("batch_max_size_kb", "1");
    config->set("months", "1");
    seed_days("2025-03-01", 1, "A");
    // "[" + day 1 + ", " + day 2 + "]" is 1024 + delta bytes.
    std::size_t second = 1024 + delta - 4 - one;
    seed_days("2025-03-02", 1, std::string(second - one + 1, 'x'));
    seed_days("2025-03-03", 1, "C");
    fresh_log();
    run_range();
    auto batches = sent_batches();
    ASSERT_FALSE(batches.empty()) << delta;
    // At 1023 bytes the batch stays open and takes the third day. At 1024 or 1025 it closes with
    // the second day still inside, so the limit is a threshold to reach and a body may be larger
    // than it.
    if (delta < 0) {
      EXPECT_TRUE(batches[0].starts_with("3 dates (01.03.2025 to 03.03.2025)")) << batches[0];
    } else {
      EXPECT_EQ(batches[0], "2 dates (01.03.2025 to 02.03.2025), size: " +
                                std::to_string(1024 + delta) + " bytes");
      EXPECT_EQ(bodies()[0].size(), static_cast<std::size_t>(1024 + delta))
          << "the size counted is the size sent";
    }
  }
}

TEST_F(PriceExportTest, OnlyStatus200IsSuccessAndEveryLastingFailureIsCountedOncePerBatch) {
  seed_days("2025-03-01", 62);
  config->set("months", "2");
  struct Case {
    std::string url;
    std::string line_prefix;
    // Points to the count that the case must raise, so one loop can check different fields.
    int PriceExportStats::*counter;
    int attempts;  // of each batch
  };
  // A status of 500 or 201 is final after one post, and so are an empty address and an unreadable
  // answer. A timeout and a refused connection are tried again, which gives 2 attempts a batch.
  const Case cases[] = {
      {api_url("500"),
       "HTTP error posting batched price data 30 dates (01.03.2025 to 30.03.2025): "
       "Status 500, Response: answer 500",
       &PriceExportStats::batch_errors, 1},
      {api_url("201"),
       "HTTP error posting batched price data 30 dates (01.03.2025 to 30.03.2025): "
       "Status 201",
       &PriceExportStats::batch_errors, 1},
      {api_url("stall"), "Timeout posting batched price data 30 dates (01.03.2025 to 30.03.2025): ",
       &PriceExportStats::network_errors, 2},
      {"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/api",
       "Connection error posting batched price data 30 dates", &PriceExportStats::network_errors,
       2},
      {"", "Network error posting batched price data 30 dates", &PriceExportStats::network_errors,
       1},
      {api_url("garbage"), "Network error posting batched price data 30 dates",
       &PriceExportStats::network_errors, 1},
  };
  for (const Case& c : cases) {
    fresh_log();
    config->set("api_url", c.url);
    PriceExportEnvironment two_attempts = environment();
    // One wait between posts means two attempts.
    two_attempts.retry = {{1ms}, 2s};
    PriceExportStats stats = PriceExport(two_attempts).export_price_range();
    // The 62 days make 3 batches. When each is tried twice there are 6 attempts, but the counter
    // and retried_posts stay at 3, since they count batches and not posts.
    EXPECT_EQ(stats.*c.counter, 3) << c.url << ": each of the 3 batches once";
    EXPECT_EQ(stats.batch_errors, 3) << c.url << ": every refused batch, whatever the reason";
    EXPECT_EQ(stats.attempts, 3 * c.attempts) << c.url;
    EXPECT_EQ(stats.retried_posts, c.attempts == 2 ? 3 : 0) << c.url;
    EXPECT_EQ(stats.successful_days, 0) << c.url << ": no day was accepted";
    EXPECT_EQ(stats.failed_days, 62) << c.url;
    EXPECT_EQ(stats.batches_sent, 0) << c.url;
    EXPECT_TRUE(log().contains("INFO", "[PRICE] Success rate: 0.0%")) << c.url;
    EXPECT_TRUE(log().contains("INFO", fmt::format("[PRICE] Post attempts: {}", 3 * c.attempts)))
        << c.url;
    EXPECT_TRUE(log().contains_prefix("ERROR", "[PRICE] " + c.line_prefix)) << c.url;
    // A repeated batch must not log this line for its first attempt as well, so the count is 1
    // even where attempts is 2.
    EXPECT_EQ(log().count_containing("posting batched price data 30 dates (01.03.2025 to "
                                     "30.03.2025): "),
              1)
        << c.url << ": once, for the last attempt";
    EXPECT_TRUE(log().contains("ERROR",
                               "[PRICE] Failed to send batch: 2 dates (30.04.2025 to "
                               "01.05.2025)"))
        << c.url;
  }
}

TEST_F(PriceExportTest, TheSummaryCountsABatchLostForGoodAsRefusedWithItsDays) {
  seed_days("2025-03-01", 62);
  config->set("months", "2");
  // The first batch meets five resets; the two after it are accepted at once.
  config->set("api_url", api_url("first/5/reset/summary"));
  PriceExportStats stats = run_range();
  EXPECT_EQ(to_inline_notation(stats.record()),
            "{'total_days': 62, 'successful_days': 32, 'failed_days': 30, 'oracle_errors': 0, "
            "'http_errors': 0, 'json_errors': 0, 'network_errors': 1, 'batches_sent': 2, "
            "'batch_errors': 1, 'attempts': 7, 'retried_posts': 1}");
  // Posted counts batches that were tried, including the one given up, so it can be higher than
  // the accepted number below.
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batches posted: 3"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batches accepted: 2"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batch errors: 1"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Success rate: 51.6%"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Post attempts: 7"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batches posted more than once: 1"));
  EXPECT_TRUE(log().contains(
      "ERROR", "[PRICE] Batch 1 (30 dates (01.03.2025 to 30.03.2025)) given up after 5 attempts"));
  EXPECT_EQ(log().count_containing("Connection error posting batched price data"), 1);
  EXPECT_EQ(log().count_containing("attempt 4 of 5 failed: Recv failure: Connection reset by peer"),
            1);
}

TEST_F(PriceExportTest, ABatchLostOnceIsPostedAgainAndCountedOnce) {
  seed_days("2025-03-01", 62);
  config->set("months", "2");
  // The second request stalls, which is the first post of batch 2. Its repeat and batch 3 are
  // answered, so the posts are 1 + 2 + 1 = 4.
  config->set("api_url", api_url("stall-on/2/again"));
  PriceExportStats stats = run_range();
  // A loss that a later attempt makes good leaves the network and batch errors at 0; it shows in
  // attempts, in retried_posts and as a warning, not as an error.
  EXPECT_EQ(to_inline_notation(stats.record()),
            "{'total_days': 62, 'successful_days': 62, 'failed_days': 0, 'oracle_errors': 0, "
            "'http_errors': 0, 'json_errors': 0, 'network_errors': 0, 'batches_sent': 3, "
            "'batch_errors': 0, 'attempts': 4, 'retried_posts': 1}");
  EXPECT_TRUE(log().contains_prefix(
      "WARNING",
      "[PRICE] Batch 2 (30 dates (31.03.2025 to 29.04.2025)) attempt 1 of 5 failed: "
      "Read timed out"));
  EXPECT_TRUE(log().contains("INFO",
                             "[PRICE] Batch 2 (30 dates (31.03.2025 to 29.04.2025)) accepted on "
                             "attempt 2 of 5"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Batch errors: 0"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Success rate: 100.0%"));
  EXPECT_TRUE(log().messages("ERROR").empty());
}

TEST_F(PriceExportTest, AStopWhileABatchWaitsEndsTheRunThereWithItsSummary) {
  seed_days("2025-03-01", 62);
  config->set("months", "2");
  config->set("api_url", api_url("503"));
  std::stop_source stop;
  PriceExportEnvironment waiting = environment();
  // The wait is far longer than the test is willing to take, so the run can end in time only if
  // the stop interrupts it.
  waiting.retry = {{60s}, 120s};
  waiting.stop = stop.get_token();
  PriceExport exporter(waiting);
  // The run needs its own thread because this one sends the stop. The future is declared after the
  // exporter, so on an early return its destructor waits for the run before the exporter it uses
  // is destroyed.
  std::future<PriceExportStats> run =
      std::async(std::launch::async, [&] { return exporter.export_price_range(); });
  // Waiting for this line makes sure that the first post has failed and the stop arrives during
  // the wait, not before the run has begun.
  ASSERT_TRUE(log().wait_for("posting again in 60 s", 30s));
  auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s) << "the minute's wait ended at once";
  PriceExportStats stats = run.get();
  // The first batch closes at 30 days and is posted before day 31 is read, so the stop leaves 62 -
  // 30 = 32 days, 31 March to 1 May, which the warning names.
  EXPECT_EQ(stats.total_days, 30) << "the days after the batch are not taken up";
  EXPECT_EQ(stats.batch_errors, 1);
  EXPECT_EQ(stats.attempts, 1);
  ASSERT_TRUE(stats.stopped);
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_TRUE(log().contains("WARNING",
                             "[PRICE] Price export ended early, the program is stopping: days "
                             "31.03.2025 to 01.05.2025 not exported"));
  // A stopped run still closes its connection and writes its summary.
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Oracle database connection closed"));
  EXPECT_TRUE(log().contains("INFO", "[PRICE] Total days processed: 30"));
}

TEST_F(PriceExportTest, DeeperLoggingDumpsAnsweredPostsWithTheTokenMasked) {
  seed_days("2025-03-01", 1);
  config->set("deeper_logging", "1");
  run_range();
  std::vector<std::filesystem::path> dumps;
  for (const auto& entry : std::filesystem::directory_iterator("log/price_export")) {
    dumps.push_back(entry.path());
  }
  // Directory order is unspecified. Sorted by name, the request file comes before the response
  // file, and the indexes below rely on that.
  std::sort(dumps.begin(), dumps.end());
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_TRUE(dumps[0].filename().string().starts_with("request_20250301_100000"));
  std::string request_text = read_file(dumps[0]);
  std::string response_text = read_file(dumps[1]);
  EXPECT_EQ(request_text.find(kToken), std::string::npos);
  // Line ends and indentation are checked on the raw text, since parsing would hide them.
  EXPECT_NE(request_text.find("{\r\n  \"timestamp\": \"20250301_100000\",\r\n"), std::string::npos);
  EXPECT_NE(request_text.find("Люкс"), std::string::npos) << "text as is, not escaped";
  auto request = ordered_json::parse(request_text);
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["data"], bodies()[0]);
  EXPECT_EQ(request["batch_info"], "1 dates (01.03.2025 to 01.03.2025)");
  EXPECT_NE(request["headers"]["X-QX-Token"], kToken);
  auto response = ordered_json::parse(response_text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : response.items()) keys.push_back(key);
  // The ordered type keeps the keys as written, so this fixes their order as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "status_code", "headers", "content_length",
                                            "content_preview", "elapsed_seconds", "batch_info"}));
  EXPECT_EQ(response["status_code"], 200);
  EXPECT_EQ(response["content_preview"], "answer 200");

  // The dumps of the first run have to go, or the folder would exist whatever the second run does.
  // Deeper logging is still on, so the missing answer alone accounts for the missing folder.
  std::filesystem::remove_all("log/price_export");
  config->set("api_url", api_url("stall"));
  run_range();
  EXPECT_FALSE(std::filesystem::exists("log/price_export")) << "no answer, no dump";
}

TEST_F(PriceExportTest, ADatabaseThatCannotBeReachedStopsBeforeTheFirstDay) {
  config->set("oracleconnectstring", "veltrin/wrong@sandbox:pms.db");
  config->set("months", "1");
  // The range would have 32 days, 1 March to 1 April, but the failed logon ends the run before any
  // is counted, and the closing summary is not written either.
  PriceExportStats stats = run_range();
  EXPECT_TRUE(log().contains("ERROR",
                             "[PRICE] Failed to connect to Oracle database - aborting price "
                             "export"));
  EXPECT_EQ(stats.total_days, 0);
  EXPECT_FALSE(log().contains("INFO", "[PRICE] PRICE EXPORT PROCESS COMPLETED"));
  ASSERT_TRUE(stats.first_day_failure) << "the cause is kept for the task's reason";
  EXPECT_EQ(stats.first_day_failure->reason, "ORA-01017: invalid username/password; logon denied");
  EXPECT_EQ(stats.first_day_failure->kind, FailureKind::refused);
}

TEST_F(PriceExportTest, TheSingleDayPathPostsTheDaysTextUnchanged) {
  seed_days("2025-03-01", 1);
  PriceExport exporter(environment());
  EXPECT_TRUE(exporter.export_prices_for_date("01.03.2025"));
  // The posted body must equal the database text byte for byte; on this path the day is not parsed
  // and written anew as part of a batch.
  EXPECT_EQ(bodies().back(), *exporter.fetch_json_from_oracle("01.03.2025"));
  EXPECT_EQ(exporter.stats().successful_days, 1);

  config->set("api_url", api_url("500"));
  // A second exporter starts with counts of its own, so the successful day above does not mix with
  // the refused one.
  PriceExport refused(environment());
  EXPECT_FALSE(refused.export_prices_for_date("01.03.2025"));
  // On the single-day path a refused status raises http_errors, while in the range run it raises
  // batch_errors.
  EXPECT_EQ(refused.stats().http_errors, 1);
  EXPECT_EQ(refused.stats().failed_days, 1);
  EXPECT_TRUE(log().contains("WARNING", "[PRICE] Failed to post data to API for date: 01.03.2025"));
  refused.cleanup();
  exporter.cleanup();

  EXPECT_FALSE(refused.validate_json("[{\"a\": 1,", "02.03.2025"));
  EXPECT_EQ(refused.stats().json_errors, 1);
  // The first cause is the one kept, so finding the JSON error here shows that the refused post
  // above had noted no day cause.
  ASSERT_TRUE(refused.stats().first_day_failure);
  EXPECT_TRUE(refused.stats().first_day_failure->reason.starts_with(
      "Invalid JSON data for date 02.03.2025: "));
  EXPECT_EQ(refused.stats().first_day_failure->kind, FailureKind::bad_input);
  EXPECT_TRUE(log().contains_prefix("ERROR", "[PRICE] Invalid JSON data for date 02.03.2025: "));
}

TEST_F(PriceExportTest, MainRefusesToRunWithoutAddressOrToken) {
  struct Case {
    std::string api_url;
    const char* token;
    const char* reason;  // null: the run goes ahead
    const char* error_line;
  };
  const Case cases[] = {
      {"", kToken, "API URL not configured",
       "[PRICE] CRITICAL: API URL not configured in settings.ini"},
      {api_url("200"), "", "API token not configured",
       "[PRICE] CRITICAL: API token not configured in settings.ini"},
      {api_url("200"), kToken, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    fresh_log();
    config->set("api_url", c.api_url);
    config->set("token", c.token);
    Result<PriceExportStats> run = price_export::main(environment());
    if (c.reason != nullptr) {
      ASSERT_FALSE(run) << c.reason;
      EXPECT_EQ(run.kind(), FailureKind::bad_input) << c.reason;
      EXPECT_EQ(run.reason(), c.reason);
      EXPECT_TRUE(log().contains("ERROR", c.error_line)) << c.reason;
      // Both refusals come before the validation line, so a missing address or token is reported
      // before the export starts.
      EXPECT_FALSE(log().contains("INFO", "[PRICE] Configuration validated successfully"));
    } else {
      ASSERT_TRUE(run);
      // With months at 0 the range is one day. No rates were seeded, so that day has no data, and
      // main still returns the statistics as a success: a day without data is counted, not turned
      // into a failure of the run.
      EXPECT_EQ(run->total_days, 1);
      EXPECT_TRUE(log().contains("INFO", "[PRICE] PriceExport process completed successfully"));
    }
  }
}

}  // namespace
}  // namespace veltrin
