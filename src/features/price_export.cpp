#include "features/price_export.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/db/driver/value_text.h"
#include "features/price_batch.h"
#include "features/price_days.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/text.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

constexpr const char* kPriceQuery = "SELECT m_qxpricejson(:1) FROM DUAL";
constexpr const char* kRule = "============================================================";
constexpr const char* kMaskedToken = "***";

const char* const kStatistics[] = {"total_days",     "successful_days", "failed_days",
                                   "oracle_errors",  "http_errors",     "json_errors",
                                   "network_errors", "batches_sent",    "batch_errors"};

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    if (!text::next_code_point(text, at)) ++at;
  }
  return count;
}

// The first `limit` characters of `text`.
std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    if (!text::next_code_point(text, at)) ++at;
  }
  return text.substr(0, at);
}

// A record as its dump file holds it: two blanks per level, CR LF line ends,
// characters outside ASCII as themselves.
std::string dump_text(const nlohmann::ordered_json& record) {
  std::string indented = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string text;
  for (char c : indented) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text + "\r\n";
}

// The words of one kind of post: a batch, or a single day.
struct PostWording {
  const char* posting;  // "Posting {posting}: {what}"
  const char* size_noun;
  const char* subject;  // "... posting {subject} {what}: ..."
  const char* status_counter;
  const char* success_counter;  // null: counted by the caller
  http::Timeouts PriceExportEnvironment::*timeouts;
};

const PostWording& wording(bool batch) {
  static const PostWording batch_words{"batched price data to API",
                                       "Batch",
                                       "batched price data",
                                       "batch_errors",
                                       "batches_sent",
                                       &PriceExportEnvironment::batch_timeouts};
  static const PostWording day_words{
      "price data to API for date",         "Data", "price data for date", "http_errors", nullptr,
      &PriceExportEnvironment::day_timeouts};
  return batch ? batch_words : day_words;
}

// The start of the line that reports a failed transport.
const char* transport_failure(FailureKind kind) {
  switch (kind) {
    case FailureKind::timed_out:
      return "Timeout";
    case FailureKind::unreachable:
      return "Connection error";
    default:
      return "Network error";
  }
}

}  // namespace

PriceExport::PriceExport(PriceExportEnvironment environment)
    : environment_(std::move(environment)),
      config_(environment_.settings),
      logger_(environment_.logger),
      oracle_wrapper_(
          create_oracle_wrapper(with_settings(environment_.oracle, environment_.settings))),
      http_client_(environment_.ca_file),
      api_url_(config_->get("api_url").value_or("")),
      token_(config_->get("token").value_or("")),
      months_(config_->get_months()),
      batch_max_size_kb_(config_->get_int("batch_max_size_kb", "settings", 1024)),
      batch_max_days_(config_->get_int("batch_max_days", "settings", 30)),
      deeper_logging_(config_->get_deeper_logging()) {
  reset_stats();
}

void PriceExport::reset_stats() {
  stats_ = nlohmann::ordered_json::object();
  for (const char* key : kStatistics) stats_[key] = 0;
}

std::optional<std::string> PriceExport::fetch_json_from_oracle(const std::string& date_str) {
  try {
    logger_.info("Fetching price data from Oracle for date: " + date_str);
    logger_.debug(std::string("Executing Oracle query: ") + kPriceQuery);
    Result<db::Value> fetched = oracle_wrapper_->execute_scalar(kPriceQuery, {date_str});
    std::optional<db::Value> value;
    if (fetched && !std::holds_alternative<std::monostate>(*fetched)) value = *fetched;
    if (!value) {
      logger_.warning("No price data returned from Oracle for date: " + date_str);
      return std::nullopt;
    }
    std::string text = db::value_text(*value);
    logger_.info(fmt::format("Successfully fetched {} bytes of price data for date: {}",
                             character_count(text), date_str));
    logger_.debug("Raw data preview: " + first_characters(text, 200) + "...");
    return text;
  } catch (const std::exception& error) {
    logger_.error(
        fmt::format("Oracle error fetching price data for date {}: {}", date_str, error.what()));
    count("oracle_errors");
    return std::nullopt;
  }
}

bool PriceExport::validate_json(const std::string& json_data, const std::string& date_str) {
  try {
    auto parsed = nlohmann::ordered_json::parse(json_data);
    std::size_t items = parsed.is_array() ? parsed.size() : 1;
    logger_.info(
        fmt::format("Valid JSON confirmed for date: {} (contains {} items)", date_str, items));
    return true;
  } catch (const nlohmann::json::exception& error) {
    logger_.error(fmt::format("Invalid JSON data for date {}: {}", date_str, error.what()));
    logger_.debug("Problematic JSON data: " + first_characters(json_data, 500) + "...");
    count("json_errors");
    return false;
  }
}

bool PriceExport::post_batch_to_api(const std::string& batch_json_data,
                                    const std::string& batch_info) {
  return post(batch_json_data, batch_info, true);
}

bool PriceExport::post_json_to_api(const std::string& json_data, const std::string& date_str) {
  return post(json_data, date_str, false);
}

bool PriceExport::post(const std::string& body, const std::string& what, bool batch) {
  const PostWording& words = wording(batch);
  try {
    logger_.info(fmt::format("Posting {}: {}", words.posting, what));
    nlohmann::ordered_json masked_headers = {{"Content-Type", "application/json"},
                                             {"X-QX-Token", kMaskedToken}};
    logger_.debug("API URL: " + api_url_);
    logger_.debug("Headers: " + to_inline_notation(masked_headers));
    logger_.debug(fmt::format("{} size: {} bytes", words.size_noun, character_count(body)));

    std::string timestamp = clock::format_local(clock::now(), "%Y%m%d_%H%M%S");
    nlohmann::ordered_json request = {{"timestamp", timestamp},
                                      {"url", api_url_},
                                      {"method", "POST"},
                                      {"headers", masked_headers},
                                      {"data_length", character_count(body)},
                                      {"data", body}};
    if (batch) request["batch_info"] = what;

    Result<http::Response> result = http_client_.post(
        api_url_, body, {{"Content-Type", "application/json"}, {"X-QX-Token", token_}},
        environment_.*words.timeouts);
    if (!result) {
      logger_.error(fmt::format("{} posting {} {}: {}", transport_failure(result.kind()),
                                words.subject, what, result.reason()));
      count("network_errors");
      // A batch that never got an answer was not accepted either.
      if (batch) count(words.status_counter);
      return false;
    }
    const http::Response& response = *result;
    nlohmann::ordered_json received_headers = nlohmann::ordered_json::object();
    for (const auto& [name, value] : response.headers) received_headers[name] = value;
    std::string preview = first_characters(response.body, 500);
    if (preview.size() < response.body.size()) preview += "...";
    nlohmann::ordered_json answer = {
        {"timestamp", timestamp},      {"status_code", response.status},
        {"headers", received_headers}, {"content_length", response.body.size()},
        {"content_preview", preview},  {"elapsed_seconds", response.elapsed_seconds}};
    if (batch) answer["batch_info"] = what;
    _save_http_data(request, answer, timestamp);

    if (response.status == 200) {
      logger_.info(fmt::format("Successfully posted {}: {} (Status: {})", words.subject, what,
                               response.status));
      if (words.success_counter != nullptr) count(words.success_counter);
      return true;
    }
    logger_.error(fmt::format("HTTP error posting {} {}: Status {}, Response: {}", words.subject,
                              what, response.status, response.body));
    count(words.status_counter);
    return false;
  } catch (const std::exception& error) {
    logger_.error(
        fmt::format("Unexpected error posting {} {}: {}", words.subject, what, error.what()));
    return false;
  }
}

void PriceExport::_save_http_data(const nlohmann::ordered_json& request_data,
                                  const nlohmann::ordered_json& response_data,
                                  const std::string& timestamp) {
  if (!deeper_logging_) return;
  try {
    std::filesystem::create_directories(environment_.dump_folder);
    // Two posts within one second get their own files: a counter follows the stamp.
    std::string stamp = timestamp;
    for (int n = 2;
         std::filesystem::exists(environment_.dump_folder / ("request_" + stamp + ".json")); ++n) {
      stamp = fmt::format("{}_{}", timestamp, n);
    }
    std::filesystem::path request_file = environment_.dump_folder / ("request_" + stamp + ".json");
    std::filesystem::path response_file =
        environment_.dump_folder / ("response_" + stamp + ".json");
    files::write_atomically(request_file, dump_text(request_data), true);
    files::write_atomically(response_file, dump_text(response_data), true);
    logger_.info(fmt::format("Deeper logging: Saved HTTP data to {} and {}", request_file.string(),
                             response_file.string()));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Failed to save deeper logging data: {}", error.what()));
  }
}

bool PriceExport::export_prices_for_date(const std::string& date_str) {
  try {
    logger_.info("Starting price export process for date: " + date_str);
    std::optional<std::string> json = fetch_json_from_oracle(date_str);
    if (!json) {
      logger_.warning("Failed to fetch data for date: " + date_str);
      count("failed_days");
      return false;
    }
    if (!validate_json(*json, date_str)) {
      logger_.warning("JSON validation failed for date: " + date_str);
      count("failed_days");
      return false;
    }
    if (!post_json_to_api(*json, date_str)) {
      logger_.warning("Failed to post data to API for date: " + date_str);
      count("failed_days");
      return false;
    }
    logger_.info("Successfully completed price export for date: " + date_str);
    count("successful_days");
    return true;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Unexpected error processing price export for date {}: {}", date_str,
                              error.what()));
    count("failed_days");
    return false;
  }
}

nlohmann::ordered_json PriceExport::export_price_range() {
  logger_.info("Starting comprehensive price export process");
  logger_.info(fmt::format("Configuration: months={}, api_url={}", months_, api_url_));
  logger_.info(fmt::format("Batch settings: max_size_kb={}, max_days={}", batch_max_size_kb_,
                           batch_max_days_));
  Day first = local_day(clock::now());
  Day last = add_months(first, months_);
  // A negative month count gives an end before the start: no day at all.
  int total_days = std::max(0, static_cast<int>((last - first).count()) + 1);
  logger_.info(fmt::format("Exporting prices for {} days from {} to {} (months: {})", total_days,
                           day_text(first), day_text(last), months_));
  if (!oracle_wrapper_->connect()) {
    logger_.error("Failed to connect to Oracle database - aborting price export");
    return stats_;
  }
  try {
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

void PriceExport::export_days(Day first, Day last, int total_days) {
  PriceBatch batch(first);
  int processed = 0;
  for (Day day = first; day <= last; day += std::chrono::days(1)) {
    std::string date_str = day_text(day);
    count("total_days");
    ++processed;
    batch.count_day();
    if (processed % 10 == 1 || processed == total_days) {
      logger_.info(fmt::format("Processing day {}/{}: {}", processed, total_days, date_str));
    }
    std::optional<std::string> json = fetch_json_from_oracle(date_str);
    if (!json) {
      logger_.warning("Failed to fetch data for date: " + date_str);
      count("failed_days");
    } else if (!validate_json(*json, date_str)) {
      logger_.warning("JSON validation failed for date: " + date_str);
      count("failed_days");
    } else {
      try {
        auto records = nlohmann::ordered_json::parse(*json);
        if (records.is_array()) {
          for (const auto& record : records) batch.add(record);
        } else {
          batch.add(records);
        }
        // A day succeeds when the service accepts its records; a day with
        // nothing to send has nothing to be refused.
        if (records.is_array() && records.empty()) {
          count("successful_days");
        } else {
          batch.count_day_with_records();
        }
        logger_.debug(fmt::format("Added data to batch for date: {} (batch size now: {} bytes)",
                                  date_str, batch.size_bytes()));
      } catch (const std::exception& error) {
        logger_.error(
            fmt::format("Failed to add data to batch for date {}: {}", date_str, error.what()));
        count("failed_days");
      }
    }
    bool full = batch.size_bytes() >= static_cast<std::size_t>(batch_max_size_kb_ * 1024) ||
                batch.day_count() >= batch_max_days_ || day == last;
    if (batch.empty() || !full) continue;
    std::string batch_info =
        fmt::format("{} dates ({} to {})", batch.day_count(), day_text(batch.start()), date_str);
    logger_.info(fmt::format("Sending batch: {}, size: {} bytes", batch_info, batch.size_bytes()));
    bool accepted = post_batch_to_api(batch.body(), batch_info);
    if (accepted) {
      logger_.info("Successfully sent batch: " + batch_info);
    } else {
      logger_.error("Failed to send batch: " + batch_info);
    }
    count(accepted ? "successful_days" : "failed_days", batch.days_with_records());
    batch = PriceBatch(day + std::chrono::days(1));
  }
}

void PriceExport::log_summary() {
  int total = stats_["total_days"].get<int>();
  double rate = total == 0 ? 0.0 : stats_["successful_days"].get<int>() * 100.0 / total;
  auto stat = [this](const char* key) { return stats_[key].get<int>(); };
  for (const std::string& line :
       {std::string(kRule), std::string("PRICE EXPORT PROCESS COMPLETED"), std::string(kRule),
        fmt::format("Total days processed: {}", stat("total_days")),
        fmt::format("Successful exports: {}", stat("successful_days")),
        fmt::format("Failed exports: {}", stat("failed_days")),
        fmt::format("Batches sent: {}", stat("batches_sent")),
        fmt::format("Batch errors: {}", stat("batch_errors")),
        fmt::format("Success rate: {:.1f}%", rate), std::string("Error breakdown:"),
        fmt::format("  - Oracle errors: {}", stat("oracle_errors")),
        fmt::format("  - HTTP errors: {}", stat("http_errors")),
        fmt::format("  - JSON validation errors: {}", stat("json_errors")),
        fmt::format("  - Network errors: {}", stat("network_errors")),
        fmt::format("  - Batch errors: {}", stat("batch_errors")), std::string(kRule)}) {
    logger_.info(line);
  }
}

void PriceExport::cleanup() {
  try {
    oracle_wrapper_->disconnect();
    logger_.debug("PriceExport Oracle connection cleaned up");
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error during PriceExport cleanup: {}", error.what()));
  }
}

namespace price_export {

nlohmann::ordered_json main(const PriceExportEnvironment& environment) {
  const ComponentLogger& logger = environment.logger;
  nlohmann::ordered_json result;
  try {
    logger.info(kRule);
    logger.info("PRICE EXPORT PROCESS STARTED");
    logger.info(kRule);
    PriceExport exporter(environment);
    logger.info("PriceExport instance initialized");
    const std::shared_ptr<Config>& settings = environment.settings;
    std::string api_url = settings->get("api_url").value_or("");
    if (api_url.empty()) {
      logger.error("CRITICAL: API URL not configured in settings.ini");
      result = {{"error", "API URL not configured"}};
    } else if (settings->get("token").value_or("").empty()) {
      logger.error("CRITICAL: API token not configured in settings.ini");
      result = {{"error", "API token not configured"}};
    } else {
      logger.info("Configuration validated successfully");
      logger.info("API URL: " + api_url);
      logger.info(fmt::format("Export months: {}", settings->get_months()));
      result = exporter.export_price_range();
      logger.info("PriceExport process completed successfully");
    }
  } catch (const std::exception& error) {
    logger.error(
        fmt::format("CRITICAL: PriceExport process failed with exception: {}", error.what()),
        error);
    result = {{"error", error.what()}};
  }
  logger.info(kRule);
  return result;
}

}  // namespace price_export

}  // namespace veltrin
