#pragma once

// The price export: for every day from today to the same day `months` months
// ahead, the day's prices from the PMS (m_qxpricejson) gathered into batches
// by size and by days and posted to the price API. Every line goes to the log
// under [PRICE]; the token never reaches the log or a file in clear.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/db/oracle.h"
#include "core/log/logger.h"
#include "core/settings/config.h"
#include "features/price_api_poster.h"
#include "features/price_day_source.h"
#include "features/price_days.h"
#include "features/price_export_stats.h"
#include "util/http_client.h"
#include "util/result.h"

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
  PostRetrySchedule retry;
  // A stop requested here ends a wait to post a batch again, and the run with it.
  std::stop_token stop;
};

// One run's object; its settings are read once, when it is made. Runs on the
// task queue's worker. No operation raises. Statistics accumulate over all
// calls until reset_stats().
class PriceExport {
 public:
  explicit PriceExport(PriceExportEnvironment environment);
  PriceExport(const PriceExport&) = delete;
  PriceExport& operator=(const PriceExport&) = delete;

  // The day's JSON text from the database, or absent (logged, counted, its
  // cause kept as the first day failure).
  std::optional<std::string> fetch_json_from_oracle(const std::string& date_str);
  bool validate_json(const std::string& json_data, const std::string& date_str);
  // The day's text posted unchanged; succeeds only on status 200.
  Result<void> post_json_to_api(const std::string& json_data, const std::string& date_str);
  // One batch body; succeeds only on status 200.
  Result<void> post_batch_to_api(const std::string& batch_json_data, const std::string& batch_info);
  void _save_http_data(const nlohmann::ordered_json& request_data,
                       const nlohmann::ordered_json& response_data, const std::string& timestamp);
  bool export_prices_for_date(const std::string& date_str);
  // The batched export of the whole range; its statistics. A database that
  // refuses the connection ends it before the first day, its failure kept
  // as the first day failure; a stop while a batch waits to be posted again
  // ends it after that batch (stats().stopped says so).
  PriceExportStats export_price_range();
  void reset_stats();
  void cleanup();

  const PriceExportStats& stats() const { return stats_; }

 private:
  void export_days(Day first, Day last, int total_days);
  void log_summary();

  PriceExportEnvironment environment_;
  std::shared_ptr<Config> config_;
  const ComponentLogger& logger_;
  std::unique_ptr<OracleWrapper> oracle_wrapper_;
  PriceDaySource day_source_;
  PriceApiPoster poster_;
  int months_;
  long long batch_max_size_kb_;
  long long batch_max_days_;
  PriceExportStats stats_;
};

namespace price_export {

// Checks api_url and token (bad_input naming the missing one), then runs the
// range export: its statistics, or the failure that stopped it.
Result<PriceExportStats> main(const PriceExportEnvironment& environment);

}  // namespace price_export

}  // namespace veltrin
