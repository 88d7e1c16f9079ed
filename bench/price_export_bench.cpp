// The price export of 366 days against a local price API, with small and with
// large day payloads: total time, and bytes serialised per byte sent by the
// batching (each record written once) next to writing the whole batch again
// after every day, as the baseline.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/db/open_connection.h"
#include "features/price_batch.h"
#include "features/price_days.h"
#include "features/price_export.h"
#include "support/peer_process.h"
#include "support/raw_sqlite.h"
#include "util/clock.h"
#include "util/value_notation.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kConnect = "bench/bench@sandbox:price_bench.db";

// 366 days of rates from 2025-03-15: `categories` categories x 2 rate codes x 3 guests a day.
void seed(int categories) {
  veltrin::test::RawSqlite file("price_bench.db");
  file.exec("DELETE FROM pms_rates");
  file.exec(
      "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 365), "
      "c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " +
      std::to_string(categories) +
      "), r(code) AS (VALUES ('BAR'), ('NRF')), g(guests) AS (VALUES (0), (1), (2)) "
      "INSERT INTO pms_rates SELECT date('2025-03-15', '+' || n || ' days'), 'Номер-' || k, "
      "code, guests, 1000 + k * 10 + guests FROM d, c, r, g");
}

struct Ratio {
  double incremental;  // bytes serialised / bytes sent, records written once
  double rewriting;    // the same when the whole batch is written after every day
};

// Replays the day loop's batching over the days' values from the database.
Ratio serialisation_ratio(long long max_bytes, int max_days) {
  auto connection = veltrin::db::open_connection(kConnect);
  auto cursor = connection->cursor();
  veltrin::Day first = veltrin::local_day(veltrin::clock::now());
  veltrin::Day last = veltrin::add_months(first, 12);
  veltrin::PriceBatch batch(first);
  nlohmann::ordered_json rewritten = nlohmann::ordered_json::array();
  double serialised = 0, rewritten_bytes = 0, sent = 0;
  for (veltrin::Day day = first; day <= last; day += std::chrono::days(1)) {
    cursor->execute("SELECT m_qxpricejson(:1) FROM dual", {veltrin::day_text(day)});
    batch.count_day();
    if (auto row = cursor->fetchone(); row && std::holds_alternative<std::string>(row->at(0))) {
      for (const auto& record : nlohmann::ordered_json::parse(std::get<std::string>(row->at(0)))) {
        batch.add(record);
        rewritten.push_back(record);
      }
      rewritten_bytes += static_cast<double>(veltrin::to_one_line_json(rewritten, false).size());
    }
    bool full = batch.size_bytes() >= static_cast<std::size_t>(max_bytes) ||
                batch.day_count() >= max_days || day == last;
    if (batch.empty() || !full) continue;
    serialised += static_cast<double>(batch.serialised_bytes());
    sent += static_cast<double>(batch.body().size());
    batch = veltrin::PriceBatch(day + std::chrono::days(1));
    rewritten = nlohmann::ordered_json::array();
  }
  connection->close();
  return {serialised / sent, rewritten_bytes / sent};
}

}  // namespace

int main() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrin-price-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  veltrin::test::PeerProcess api("http_peer.py", {});
  std::tm start_day{};  // 15.03.2025, where the seeded days begin
  start_day.tm_year = 125;
  start_day.tm_mon = 2;
  start_day.tm_mday = 15;
  start_day.tm_hour = 10;
  start_day.tm_isdst = -1;
  veltrin::clock::set_now_for_test(veltrin::clock::from_local_fields(start_day));
  auto config = std::make_shared<veltrin::Config>("settings.ini");
  config->set("oracleconnectstring", kConnect);
  config->set("api_url", "http://127.0.0.1:" + std::to_string(api.port()) + "/api/200");
  config->set("token", "bench-token");
  auto quiet = std::make_shared<veltrin::UnifiedLogger>();  // no sink: records are dropped
  veltrin::PriceExportEnvironment environment;
  environment.settings = config;
  environment.logger = veltrin::ComponentLogger("PRICE", quiet);
  environment.oracle.settings = environment.settings;
  environment.oracle.logger = veltrin::ComponentLogger("ORACLE", quiet);
  veltrin::db::open_connection(kConnect)->close();

  for (auto [label, categories] : {std::pair{"small", 1}, std::pair{"large", 60}}) {
    seed(categories);
    auto start = Clock::now();
    veltrin::PriceExport exporter(environment);
    veltrin::PriceExportStats stats = exporter.export_price_range();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Ratio ratio = serialisation_ratio(1024LL * 1024, 30);
    std::printf(
        "%s payloads (%d records a day): %d days, %d batches sent in %.3f s; bytes serialised "
        "per byte sent %.3f (target <= 1.1), rewriting the batch every day %.2f\n",
        label, categories * 2, stats.total_days, stats.batches_sent, elapsed, ratio.incremental,
        ratio.rewriting);
  }
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return 0;
}
