#pragma once

// The price export: for every day from today to the same day `months` months
// ahead, the day's prices from the PMS (m_qxpricejson) gathered into batches
// by size and by days and posted to the price API. Every line goes to the log
// under [PRICE]; the token never reaches the log or a file in clear.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/oracle.h"
#include "core/log/logger.h"
#include "core/settings/config.h"
#include "util/http_client.h"

namespace veltrin {

// What the price export takes from the rest of the program: the program's own
// parts, or a test's.
struct PriceExportEnvironment {
  // Required: the settings store.
  std::shared_ptr<Config> settings;
  ComponentLogger logger{"PRICE"};
  // The database's parts; its settings are replaced by the store above.
  OracleEnvironment oracle;
  // Verify the API against this file alone (tests).
  std::optional<std::filesystem::path> ca_file;
  http::Timeouts batch_timeouts{std::chrono::seconds(60), std::chrono::seconds(60)};
  http::Timeouts day_timeouts{std::chrono::seconds(30), std::chrono::seconds(30)};
  std::filesystem::path dump_folder = "log/price_export";
};

// One run's object; its settings are read once, when it is made. Runs on the
// task queue's worker. No operation raises.
class PriceExport {
 public:
  explicit PriceExport(PriceExportEnvironment environment);

  // The day's JSON text from the database, or absent (logged, counted).
  std::optional<std::string> fetch_json_from_oracle(const std::string& date_str);
  bool validate_json(const std::string& json_data, const std::string& date_str);
  // The day's text posted unchanged; true only on status 200.
  bool post_json_to_api(const std::string& json_data, const std::string& date_str);
  // One batch body; true only on status 200.
  bool post_batch_to_api(const std::string& batch_json_data, const std::string& batch_info);
  // With deeper_logging on, writes request_{timestamp}.json and
  // response_{timestamp}.json into the dump folder; never affects the post.
  void _save_http_data(const nlohmann::ordered_json& request_data,
                       const nlohmann::ordered_json& response_data, const std::string& timestamp);
  bool export_prices_for_date(const std::string& date_str);
  // The batched export of the whole range; the statistics record.
  nlohmann::ordered_json export_price_range();
  void reset_stats();
  void cleanup();

  const nlohmann::ordered_json& stats() const { return stats_; }

 private:
  // `subject`: the batch's description, or the day of a single-day post.
  bool post(const std::string& body, const std::string& subject, bool batch);
  void count(const char* statistic, int by = 1) {
    stats_[statistic] = stats_[statistic].get<int>() + by;
  }
  void export_days(std::chrono::sys_days first, std::chrono::sys_days last, int total_days);
  void log_summary();

  PriceExportEnvironment environment_;
  std::shared_ptr<Config> config_;
  const ComponentLogger& logger_;
  std::unique_ptr<OracleWrapper> oracle_wrapper_;
  http::HttpClient http_client_;
  std::string api_url_;
  std::string token_;
  int months_;
  long long batch_max_size_kb_;
  long long batch_max_days_;
  bool deeper_logging_;
  nlohmann::ordered_json stats_;
};

namespace price_export {

// Checks api_url and token, then runs the range export: the statistics
// record, or {"error": text}.
nlohmann::ordered_json main(const PriceExportEnvironment& environment);

}  // namespace price_export

}  // namespace veltrin
