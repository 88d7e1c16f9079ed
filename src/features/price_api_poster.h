#pragma once

// Posts price data to the price API: one batch body, or one day's text as the
// database gave it, with the token in the header "X-QX-Token". Only status
// 200 is success. A passing trouble (see post_retry.h) is met by posting the
// same body again on the retry schedule, a stop request ending the wait at
// once. Every post is logged under [PRICE] and counted in the run's
// statistics; with deeper logging each answered attempt leaves a request and
// a response file. The token never reaches the log or a file in clear.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/log/logger.h"
#include "features/post_retry.h"
#include "features/price_export_stats.h"
#include "util/http_client.h"
#include "util/result.h"

namespace veltrin {

struct PriceApiSettings {
  std::string api_url;
  std::string token;
  bool deeper_logging = false;
  std::filesystem::path dump_folder = "log/price_export";
  // Verify the API against this file alone (tests).
  std::optional<std::filesystem::path> ca_file;
  http::Timeouts batch_timeouts{std::chrono::seconds(60), std::chrono::seconds(60)};
  http::Timeouts day_timeouts{std::chrono::seconds(30), std::chrono::seconds(30)};
  PostRetrySchedule retry;
};

class PriceApiPoster {
 public:
  // `logger` outlives the poster. A stop requested through `stop` (from any
  // thread) ends a wait to post again at once.
  PriceApiPoster(PriceApiSettings settings, const ComponentLogger& logger,
                 std::stop_token stop = {});

  // Makes up to settings.retry.attempts() requests, each counted in
  // `attempts`. Succeeds on status 200 (batches_sent + 1). When the last
  // attempt got another status it fails refused with the status and the start
  // of the answer (batch_errors + 1); when it got no answer, with the
  // transport's own words and kind (network_errors + 1 and batch_errors + 1:
  // a batch lost in transit was not accepted either). A stop during a wait
  // fails with the last attempt's kind (batch_errors + 1, stats.stopped set).
  Result<void> post_batch(const std::string& body, const std::string& batch_info,
                          PriceExportStats& stats) const;
  // The same for one day's text: another status counts in http_errors, no
  // answer in network_errors, a stop in neither; a success counts nothing
  // (the caller counts the day).
  Result<void> post_day(const std::string& body, const std::string& date_str,
                        PriceExportStats& stats) const;

  // With deeper logging on, writes request_{timestamp}.json and
  // response_{timestamp}.json into the dump folder (a counter follows the
  // stamp when that name is taken). A failure is logged and affects nothing else.
  void save_http_data(const nlohmann::ordered_json& request_data,
                      const nlohmann::ordered_json& response_data,
                      const std::string& timestamp) const;

  const std::string& api_url() const { return settings_.api_url; }

 private:
  struct Post;

  Result<void> post(const Post& post, PriceExportStats& stats) const;
  // One request, its dump files written when an answer came.
  Result<http::Response> send(const Post& post) const;
  Result<void> accepted(const Post& post, int attempt, PriceExportStats& stats) const;
  Result<void> refused(const Post& post, const Result<http::Response>& outcome, int attempt,
                       PriceExportStats& stats) const;
  Result<void> stopped(const Post& post, const Failure& last, PriceExportStats& stats) const;

  PriceApiSettings settings_;
  const ComponentLogger& logger_;
  std::stop_token stop_;
  http::HttpClient http_client_;
};

}  // namespace veltrin
