/*
 * Walks the days from today to the end of the range, reads each day's JSON from the database,
 * checks it and gathers its records into a batch that is posted once it is full. A separate path
 * fetches, checks and posts a single day on its own. Both paths write to the same statistics,
 * which the poster also updates, so counts add up across calls until they are reset. The entry
 * function checks the settings first, then runs the range and hands back its statistics.
 */
#include "features/price_export.h"

#include <fmt/format.h>

#include <exception>

#include "features/price_batch.h"
#include "features/text_preview.h"
#include "util/clock.h"

namespace veltrin {
namespace {

constexpr const char* kRule = "============================================================";

PriceApiSettings api_settings(const PriceExportEnvironment& environment) {
  const Config& config = *environment.settings;
  PriceApiSettings settings;
  // A missing address or token becomes an empty string here; the entry function tests for that
  // before it starts the range.
  settings.api_url = config.get("api_url").value_or("");
  settings.token = config.get("token").value_or("");
  settings.deeper_logging = config.get_deeper_logging();
  settings.dump_folder = environment.dump_folder;
  settings.ca_file = environment.ca_file;
  settings.batch_timeouts = environment.batch_timeouts;
  settings.day_timeouts = environment.day_timeouts;
  settings.retry = environment.retry;
  return settings;
}

}  // namespace

// Members are initialised in the order the class declares them, and that order matters: the logger
// reference points into environment_, and the day source keeps a reference to the wrapper, so both
// must exist first. The settings pointer is dereferenced here and must not be null.
PriceExport::PriceExport(PriceExportEnvironment environment)
    : environment_(std::move(environment)),
      config_(environment_.settings),
      logger_(environment_.logger),
      oracle_wrapper_(
          create_oracle_wrapper(with_settings(environment_.oracle, environment_.settings))),
      day_source_(*oracle_wrapper_, logger_),
      poster_(api_settings(environment_), logger_, environment_.stop),
      months_(config_->get_months()),
      batch_max_size_kb_(config_->get_int("batch_max_size_kb", "settings", 1024)),
      batch_max_days_(config_->get_int("batch_max_days", "settings", 30)) {}

// Clears the kept first failures and the stop mark along with the counts.
void PriceExport::reset_stats() { stats_ = PriceExportStats(); }

// A day without a value and a failed query both come back as absent. The failed query leaves its
// cause in the statistics, while only an exception raises oracle_errors. Counting the failed day
// is left to the caller.
std::optional<std::string> PriceExport::fetch_json_from_oracle(const std::string& date_str) {
  try {
    Result<std::optional<std::string>> day = day_source_.fetch(date_str);
    if (day) return *day;
    stats_.note_day_failure(day.failure());
  } catch (const std::exception& error) {
    std::string line =
        fmt::format("Oracle error fetching price data for date {}: {}", date_str, error.what());
    logger_.error(line);
    ++stats_.oracle_errors;
    stats_.note_day_failure(Failure{FailureKind::internal, line});
  }
  return std::nullopt;
}

bool PriceExport::validate_json(const std::string& json_data, const std::string& date_str) {
  try {
    auto parsed = nlohmann::ordered_json::parse(json_data);
    // Any well-formed JSON passes; a value that is not an array counts as one item.
    std::size_t items = parsed.is_array() ? parsed.size() : 1;
    logger_.info(
        fmt::format("Valid JSON confirmed for date: {} (contains {} items)", date_str, items));
    return true;
  } catch (const nlohmann::json::exception& error) {
    std::string line = fmt::format("Invalid JSON data for date {}: {}", date_str, error.what());
    logger_.error(line);
    logger_.debug("Problematic JSON data: " + first_characters(json_data, 500) + "...");
    // Only the kind of error is counted here; the callers add the failed day, so adding it here as
    // well would count it twice.
    ++stats_.json_errors;
    stats_.note_day_failure(Failure{FailureKind::bad_input, line});
    return false;
  }
}

Result<void> PriceExport::post_batch_to_api(const std::string& batch_json_data,
                                            const std::string& batch_info) {
  return poster_.post_batch(batch_json_data, batch_info, stats_);
}

Result<void> PriceExport::post_json_to_api(const std::string& json_data,
                                           const std::string& date_str) {
  return poster_.post_day(json_data, date_str, stats_);
}

void PriceExport::_save_http_data(const nlohmann::ordered_json& request_data,
                                  const nlohmann::ordered_json& response_data,
                                  const std::string& timestamp) {
  poster_.save_http_data(request_data, response_data, timestamp);
}

// Each step that fails ends the day, so a call adds to either the failed or the successful days,
// once. Exceptions are turned into a failed day and do not reach the caller.
bool PriceExport::export_prices_for_date(const std::string& date_str) {
  try {
    logger_.info("Starting price export process for date: " + date_str);
    std::optional<std::string> json = fetch_json_from_oracle(date_str);
    if (!json) {
      logger_.warning("Failed to fetch data for date: " + date_str);
      ++stats_.failed_days;
      return false;
    }
    if (!validate_json(*json, date_str)) {
      logger_.warning("JSON validation failed for date: " + date_str);
      ++stats_.failed_days;
      return false;
    }
    if (Result<void> posted = post_json_to_api(*json, date_str); !posted) {
      logger_.warning("Failed to post data to API for date: " + date_str);
      ++stats_.failed_days;
      return false;
    }
    logger_.info("Successfully completed price export for date: " + date_str);
    ++stats_.successful_days;
    return true;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Unexpected error processing price export for date {}: {}", date_str,
                              error.what()));
    ++stats_.failed_days;
    return false;
  }
}

PriceExportStats PriceExport::export_price_range() {
  logger_.info("Starting comprehensive price export process");
  logger_.info(fmt::format("Configuration: months={}, api_url={}", months_, poster_.api_url()));
  logger_.info(fmt::format("Batch settings: max_size_kb={}, max_days={}", batch_max_size_kb_,
                           batch_max_days_));
  Day first = local_day(clock::now());
  Day last = add_months(first, months_);
  // A negative month count gives an end before the start: no day at all.
  int total_days = std::max(0, static_cast<int>((last - first).count()) + 1);
  logger_.info(fmt::format("Exporting prices for {} days from {} to {} (months: {})", total_days,
                           day_text(first), day_text(last), months_));
  // Without a connection no day is tried, so total_days stays as it was and no summary is logged.
  if (Result<void> connected = oracle_wrapper_->connect(); !connected) {
    logger_.error("Failed to connect to Oracle database - aborting price export");
    stats_.note_day_failure(connected.failure());
    return stats_;
  }
  try {
    // An exception ends the range but not the method: the connection is still closed, and the
    // counts reached so far are logged and returned.
    export_days(first, last, total_days);
  } catch (const std::exception& error) {
    logger_.error(
        fmt::format("Unexpected error during price export range processing: {}", error.what()));
  }
  oracle_wrapper_->disconnect();
  logger_.info("Oracle database connection closed");
  log_summary();
  return stats_;
}

// Days that fail or have nothing to send are counted at once. Days with records wait in the batch
// and are counted only when its post has ended.
void PriceExport::export_days(Day first, Day last, int total_days) {
  PriceBatch batch(first);
  int processed = 0;
  for (Day day = first; day <= last; day += std::chrono::days(1)) {
    std::string date_str = day_text(day);
    // Counts days as they are reached, so a run that stops early reports fewer than the range
    // holds.
    ++stats_.total_days;
    ++processed;
    // Counted before the fetch, so days that fail or are empty also use up the batch's day limit.
    batch.count_day();
    // Logs days 1, 11, 21 and so on, and the last one.
    if (processed % 10 == 1 || processed == total_days) {
      logger_.info(fmt::format("Processing day {}/{}: {}", processed, total_days, date_str));
    }
    std::optional<std::string> json = fetch_json_from_oracle(date_str);
    if (!json) {
      logger_.warning("Failed to fetch data for date: " + date_str);
      ++stats_.failed_days;
    } else if (!validate_json(*json, date_str)) {
      logger_.warning("JSON validation failed for date: " + date_str);
      ++stats_.failed_days;
    } else {
      try {
        auto records = nlohmann::ordered_json::parse(*json);
        if (records.is_array()) {
          // An array is spread into its records, so the body is one flat array over all its days;
          // any other value is added as a single record.
          for (const auto& record : records) batch.add(record);
        } else {
          batch.add(records);
        }
        // A day succeeds when the service accepts its records; a day with
        // nothing to send has nothing to be refused.
        if (records.is_array() && records.empty()) {
          ++stats_.successful_days;
        } else {
          batch.count_day_with_records();
        }
        logger_.debug(fmt::format("Added data to batch for date: {} (batch size now: {} bytes)",
                                  date_str, batch.size_bytes()));
      } catch (const std::exception& error) {
        std::string line =
            fmt::format("Failed to add data to batch for date {}: {}", date_str, error.what());
        logger_.error(line);
        ++stats_.failed_days;
        stats_.note_day_failure(Failure{FailureKind::internal, line});
      }
    }
    // Tested after the whole day is in, so a day is not split and a body can pass the limit: at
    // 1024 KB the limit is 1048576 bytes, and a batch of 1000000 bytes still takes in the next
    // day. The last day sends whatever is left.
    bool full = batch.size_bytes() >= static_cast<std::size_t>(batch_max_size_kb_ * 1024) ||
                batch.day_count() >= batch_max_days_ || day == last;
    // An empty batch is not posted but kept with its start and day count, so the description of
    // the next post covers those days too.
    if (batch.empty() || !full) continue;
    std::string batch_info =
        fmt::format("{} dates ({} to {})", batch.day_count(), day_text(batch.start()), date_str);
    logger_.info(fmt::format("Sending batch: {}, size: {} bytes", batch_info, batch.size_bytes()));
    // Must be read before the post, which itself raises batches_sent or batch_errors; afterwards
    // the number would be one too high.
    const int number = stats_.batches_posted() + 1;
    Result<void> accepted = post_batch_to_api(batch.body(), batch_info);
    if (accepted) {
      logger_.info("Successfully sent batch: " + batch_info);
      stats_.successful_days += batch.days_with_records();
    } else {
      logger_.error("Failed to send batch: " + batch_info);
      stats_.failed_days += batch.days_with_records();
      // Which prices did not arrive, beside why.
      stats_.note_batch_failure(
          Failure{accepted.kind(),
                  fmt::format("batch {} ({}): {}", number, batch_info, accepted.reason())});
      // The stop is looked at only after a batch that was not accepted. Its days are already
      // counted as failed; the days after it are only named in the log.
      if (environment_.stop.stop_requested()) {
        if (day < last) {
          logger_.warning(
              fmt::format("Price export ended early, the program is stopping: "
                          "days {} to {} not exported",
                          day_text(day + std::chrono::days(1)), day_text(last)));
        }
        return;
      }
    }
    // Starts afresh whether or not the batch was accepted; a refused batch is not carried over
    // into the next one.
    batch = PriceBatch(day + std::chrono::days(1));
  }
}

void PriceExport::log_summary() {
  const PriceExportStats& s = stats_;
  // No days gives 0.0 and avoids a division by zero; 100.0 makes the division a floating one, so
  // 45 of 60 days gives 75.0%.
  double rate = s.total_days == 0 ? 0.0 : s.successful_days * 100.0 / s.total_days;
  for (const std::string& line :
       {std::string(kRule), std::string("PRICE EXPORT PROCESS COMPLETED"), std::string(kRule),
        fmt::format("Total days processed: {}", s.total_days),
        fmt::format("Successful exports: {}", s.successful_days),
        fmt::format("Failed exports: {}", s.failed_days),
        fmt::format("Batches posted: {}", s.batches_posted()),
        fmt::format("Batches accepted: {}", s.batches_sent),
        fmt::format("Batch errors: {}", s.batch_errors), fmt::format("Success rate: {:.1f}%", rate),
        std::string("Error breakdown:"), fmt::format("  - Oracle errors: {}", s.oracle_errors),
        fmt::format("  - HTTP errors: {}", s.http_errors),
        fmt::format("  - JSON validation errors: {}", s.json_errors),
        fmt::format("  - Network errors: {}", s.network_errors),
        fmt::format("  - Batch errors: {}", s.batch_errors),
        fmt::format("Post attempts: {}", s.attempts),
        fmt::format("Batches posted more than once: {}", s.retried_posts), std::string(kRule)}) {
    logger_.info(line);
  }
}

// Exceptions from the disconnect are logged and go no further.
void PriceExport::cleanup() {
  try {
    oracle_wrapper_->disconnect();
    logger_.debug("PriceExport Oracle connection cleaned up");
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error during PriceExport cleanup: {}", error.what()));
  }
}

namespace price_export {

Result<PriceExportStats> main(const PriceExportEnvironment& environment) {
  const ComponentLogger& logger = environment.logger;
  // Every branch below, and the handler, sets a result, which the dereference at the end relies
  // on. A new branch must do the same.
  std::optional<Result<PriceExportStats>> result;
  try {
    logger.info(kRule);
    logger.info("PRICE EXPORT PROCESS STARTED");
    logger.info(kRule);
    // Made inside the try, so an exception while it is set up also comes back as a failure.
    PriceExport exporter(environment);
    logger.info("PriceExport instance initialized");
    const std::shared_ptr<Config>& settings = environment.settings;
    std::string api_url = settings->get("api_url").value_or("");
    if (api_url.empty()) {
      logger.error("CRITICAL: API URL not configured in settings.ini");
      result = Failure{FailureKind::bad_input, "API URL not configured"};
    } else if (settings->get("token").value_or("").empty()) {
      logger.error("CRITICAL: API token not configured in settings.ini");
      result = Failure{FailureKind::bad_input, "API token not configured"};
    } else {
      logger.info("Configuration validated successfully");
      logger.info("API URL: " + api_url);
      logger.info(fmt::format("Export months: {}", settings->get_months()));
      // A refused connection or batch still gives statistics and not a failure; callers find the
      // cause in first_day_failure, first_batch_failure or stopped.
      result = exporter.export_price_range();
      logger.info("PriceExport process completed successfully");
    }
  } catch (const std::exception& error) {
    logger.error(
        fmt::format("CRITICAL: PriceExport process failed with exception: {}", error.what()),
        error);
    result = Failure{FailureKind::internal, error.what()};
  }
  logger.info(kRule);
  return std::move(*result);
}

}  // namespace price_export

}  // namespace veltrin
