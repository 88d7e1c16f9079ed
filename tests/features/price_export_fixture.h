#pragma once

// A price API that records every post, and for each test its own working
// folder, settings, PMS sandbox and clock: what the price export's tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/open_connection.h"
#include "features/price_export.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"
#include "util/clock.h"

namespace veltrin::test {

using namespace std::chrono_literals;

inline constexpr const char* kToken = "tok-SECRET-1";

// A price API for the suite that records every post; each test has its own
// working folder, settings, sandbox and clock.
class PriceExportFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!peers_can_run()) return;  // each test skips in SetUp
    shared = std::make_unique<TempFolder>();
    std::filesystem::create_directories(recorded());
    api = std::make_unique<PeerProcess>("http_peer.py",
                                        std::vector<std::string>{"--record", recorded().string()});
  }
  static void TearDownTestSuite() {
    api.reset();
    shared.reset();
    clock::set_now_for_test(std::nullopt);
  }
  static std::filesystem::path recorded() { return shared->path() / "recorded"; }
  static std::string api_url(const std::string& answer) {
    return "http://127.0.0.1:" + std::to_string(api->port()) + "/api/" + answer;
  }

  void SetUp() override {
    if (!peers_can_run()) GTEST_SKIP() << kNoPeersReason;
    for (const auto& entry : std::filesystem::directory_iterator(recorded())) {
      std::filesystem::remove(entry.path());
    }
    config = std::make_shared<Config>("settings.ini");
    set({{"oracleconnectstring", "veltrin/demo@sandbox:pms.db"},
         {"api_url", api_url("200")},
         {"token", kToken},
         {"months", "0"},
         {"batch_max_size_kb", "1024"},
         {"batch_max_days", "30"},
         {"deeper_logging", "0"}});
    db::open_connection("veltrin/demo@sandbox:pms.db")->close();
    clock::set_now_for_test(local_time(2025, 3, 1, 10, 0));
  }

  void set(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) config->set(key, value);
  }

  // One rate on each of `count` days from `first` ('yyyy-mm-dd'), in `category`.
  void seed_days(const std::string& first, int count, const std::string& category = "Люкс") {
    RawSqlite("pms.db").exec(
        "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < " +
        std::to_string(count - 1) + ") INSERT OR REPLACE INTO pms_rates SELECT date('" + first +
        "', '+' || n || ' days'), '" + category + "', 'BAR', 1, 100 FROM d");
  }

  PriceExportEnvironment environment() {
    PriceExportEnvironment environment;
    environment.settings = config;
    environment.logger = log().logger("PRICE");
    environment.oracle.settings = environment.settings;
    environment.oracle.logger = log().logger("ORACLE");
    environment.batch_timeouts = {2s, 1s};
    environment.day_timeouts = {2s, 1s};
    environment.retry = shrunk_retry();
    return environment;
  }

  // The product's five attempts, with waits of milliseconds and a cap of 2 s.
  static PostRetrySchedule shrunk_retry() { return {{5ms, 5ms, 5ms, 5ms}, 2s}; }

  PriceExportStats run_range() { return PriceExport(environment()).export_price_range(); }

  // What the API received, in order: the bodies and the request records.
  std::vector<std::string> bodies() const { return recorded_with(".body"); }
  std::vector<std::string> requests() const { return recorded_with(".json"); }
  std::vector<std::string> recorded_with(const std::string& extension) const {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(recorded())) {
      if (entry.path().extension() == extension) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> contents;
    for (const auto& path : paths) contents.push_back(read_file(path));
    return contents;
  }

  std::vector<std::string> sent_batches() const {
    std::vector<std::string> infos;
    for (const std::string& message : log().messages("INFO")) {
      if (message.starts_with("[PRICE] Sending batch: ")) infos.push_back(message.substr(23));
    }
    return infos;
  }

  inline static std::unique_ptr<TempFolder> shared;
  inline static std::unique_ptr<PeerProcess> api;

  // Each case of a table starts with a log of its own.
  void fresh_log() {
    log_.reset();
    log_ = std::make_unique<LogCapture>();
  }
  const LogCapture& log() const { return *log_; }

  TempWorkingFolder folder;
  std::unique_ptr<LogCapture> log_ = std::make_unique<LogCapture>();
  std::shared_ptr<Config> config;
};

}  // namespace veltrin::test
