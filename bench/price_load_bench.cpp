// POST /load of 100-entry documents into the PMS sandbox: documents and entries
// per second until loaded (the pool drained), next to plain SQLite inserts of
// the same rows in one transaction per document. Run it in a scratch folder:
// it writes there.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/server.h"
#include "features/veltrin_logic.h"
#include "support/loopback_http.h"
#include "support/raw_sqlite.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kDocuments = 40;
constexpr int kEntries = 100;

// One row of pms_rates as the loader writes it.
struct Row {
  std::string date, category, ratecode;
  int guests;
  double price;
};

std::string day(int document) {
  char text[11];
  std::snprintf(text, sizeof text, "2025-%02d-%02d", 1 + document / 28, 1 + document % 28);
  return text;
}

Json document(int d) {
  Json prices = Json::array();
  for (int e = 0; e < kEntries; ++e)
    prices.push_back(Json{{"date", day(d)},
                          {"category", "C" + std::to_string(e % 10)},
                          {"ratecode", "R" + std::to_string(e / 10)},
                          {"price", 100.0 + e},
                          {"guests", e % 2 + 1}});
  return Json{{"prices", prices}};
}

// The rows of a document under the double-putrate rule.
std::vector<Row> rows_of(const Json& doc) {
  std::vector<Row> rows;
  for (const Json& entry : doc["prices"]) {
    Row row{entry["date"].get<std::string>(), entry["category"].get<std::string>(),
            entry["ratecode"].get<std::string>(), entry["guests"].get<int>(),
            entry["price"].get<double>()};
    if (row.guests == 1) rows.push_back({row.date, row.category, row.ratecode, 0, row.price});
    rows.push_back(row);
  }
  return rows;
}

double seconds_since(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// Seconds to load `bodies` one after another over HTTP; `journal` on, every
// document is also numbered and its outcome kept, as in the program.
double load_over_http(const std::vector<std::string>& bodies, bool journal) {
  std::ofstream("settings.ini")
      << "[settings]\noracleconnectstring = bench/bench@sandbox:load_bench.db\n";
  auto config = std::make_shared<veltrin::Config>();
  auto quiet = std::make_shared<veltrin::UnifiedLogger>();
  veltrin::HttpServerParts parts;
  parts.loading = veltrin::price_loading();
  parts.config = config;
  parts.logger = {"HTTP", quiet};
  parts.oracle.settings = config;
  parts.oracle.logger = {"ORACLE", quiet};
  std::filesystem::remove("journal.db");
  veltrin::RunJournal run_journal("journal.db", {"VELTRIN", quiet});
  run_journal.open();
  veltrin::VeltrinHTTPServer server(0, 5, parts);
  if (journal) server.set_journal(&run_journal);
  if (veltrin::Result<void> started = server.start(); !started)
    throw std::runtime_error("the server did not start: " + started.reason());
  veltrin::test::http_post(server.port(), "/load", document(kDocuments + 1).dump());  // warm-up
  server.wait_for_loads();

  auto started = Clock::now();
  for (const std::string& body : bodies)
    if (veltrin::test::http_post(server.port(), "/load", body).status != 200)
      throw std::runtime_error("a load was refused");
  server.wait_for_loads();
  // The loads' time: the journal's writer works beside them, not after.
  double elapsed = seconds_since(started);
  run_journal.flush(std::chrono::seconds(10));
  (void)server.stop();  // a failure is logged
  return elapsed;
}

double insert_plainly(const std::vector<Json>& documents) {
  veltrin::test::RawSqlite file("baseline.db", veltrin::test::RawSqlite::Mode::Create);
  file.exec("PRAGMA journal_mode = WAL");  // as the sandbox keeps its file
  file.exec(
      "CREATE TABLE pms_rates (rate_date TEXT NOT NULL, category TEXT NOT NULL, ratecode TEXT "
      "NOT NULL, guests INTEGER NOT NULL, price REAL NOT NULL, PRIMARY KEY (rate_date, category, "
      "ratecode, guests));");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(file.handle(), "INSERT OR REPLACE INTO pms_rates VALUES (?, ?, ?, ?, ?)", -1,
                     &insert, nullptr);
  auto started = Clock::now();
  for (const Json& doc : documents) {
    file.exec("BEGIN");
    for (const Row& row : rows_of(doc)) {
      sqlite3_bind_text(insert, 1, row.date.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, row.category.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, row.ratecode.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, row.guests);
      sqlite3_bind_double(insert, 5, row.price);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    file.exec("COMMIT");
  }
  double elapsed = seconds_since(started);
  sqlite3_finalize(insert);
  return elapsed;
}

}  // namespace

int main() {
  std::vector<Json> documents;
  std::vector<std::string> bodies;
  for (int d = 0; d < kDocuments; ++d) {
    documents.push_back(document(d));
    bodies.push_back(documents.back().dump());
  }
  // Alternated and the best of five kept, so that the machine's noise
  // falls on both alike.
  double http = 1e9;
  double journalled = 1e9;
  for (int round = 0; round < 5; ++round) {
    http = std::min(http, load_over_http(bodies, false));
    journalled = std::min(journalled, load_over_http(bodies, true));
  }
  std::string loaded =
      veltrin::test::RawSqlite("load_bench.db").scalar_text("SELECT count(*) FROM pms_rates");
  double plain = insert_plainly(documents);

  std::printf("POST /load of %d documents of %d entries (%s rows loaded)\n", kDocuments, kEntries,
              loaded.c_str());
  std::printf("  veltrin:      %7.1f documents/s, %8.0f entries/s\n", kDocuments / http,
              kDocuments * kEntries / http);
  std::printf("  plain SQLite: %7.1f documents/s, %8.0f entries/s\n", kDocuments / plain,
              kDocuments * kEntries / plain);
  std::printf("  ratio %.2f (target 0.5)\n", plain / http);
  std::printf("  with the run journal: %7.1f documents/s, time %+.1f %% (target at most +10 %%)\n",
              kDocuments / journalled, (journalled / http - 1) * 100);
  return 0;
}
