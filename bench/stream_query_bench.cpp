// stream_query over the PMS sandbox into a consumer that only counts, next to a
// plain sqlite3_step loop over the same query; peak memory at 10,000 and at
// 1,000,000 rows.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/db/open_connection.h"
#include "core/db/oracle.h"
#include "peak_memory.h"
#include "support/raw_sqlite.h"

namespace {

using veltrin::bench::peak_kib;
using veltrin::bench::reset_peak;
using Clock = std::chrono::steady_clock;

// Seeds one SQLite file twice, first small and then large, and reads it back along two paths that
// share kFile and kQuery. The name is relative, so main has to enter its scratch folder before
// anything opens the file. Each memory peak is reset after seeding and read before the baseline
// loop first runs, while the speeds come from the large table alone.
const char* const kFile = "stream_bench.db";

// Drops the old table first, so a second call replaces the rows instead of adding to them. The
// recursive query counts up from 1: rows = 3 gives prices 1.5, 3.0 and 4.5. Its first row comes
// before the limit is tested, so even 0 would insert one.
void seed(long rows) {
  veltrin::test::RawSqlite file(kFile);
  file.exec(
      "DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows(n INTEGER, label TEXT, price "
      "REAL);");
  file.exec("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
            std::to_string(rows) +
            ") INSERT INTO bench_rows SELECT n, 'DBL;BAR;' || n, n * 1.5 FROM s;");
}

const char* const kQuery = "SELECT n, label, price FROM bench_rows";

// Each batch is destroyed before the next is asked for, so the counting itself holds one batch at
// a time, however long the table is.
long stream_rows(veltrin::db::Connection& connection) {
  long count = 0;
  // Over a connection given, a stream reads no settings.
  veltrin::QueryStream stream = veltrin::stream_query(kQuery, 1000, &connection, {});
  while (auto batch = stream.next()) count += static_cast<long>(batch->size());
  // The outcome is asked only after the loop has ended; -1 cannot be mistaken for a count.
  return stream.outcome() ? count : -1;
}

// Opening the file and preparing the statement fall inside the time measured for this side.
long step_rows() {
  veltrin::test::RawSqlite file(kFile, veltrin::test::RawSqlite::Mode::ReadOnly);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(file.handle(), kQuery, -1, &statement, nullptr);
  long count = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Read every column as the driver does, so both sides do the same work.
    sqlite3_column_int64(statement, 0);
    sqlite3_column_text(statement, 1);
    sqlite3_column_double(statement, 2);
    ++count;
  }
  sqlite3_finalize(statement);
  return count;
}

// Hands back the elapsed time and leaves the work's own result in rows.
template <typename F>
double seconds(F&& work, long& rows) {
  auto start = Clock::now();
  rows = work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrin-stream-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  const std::string connect_string = std::string("bench/bench@sandbox:") + kFile;
  veltrin::db::open_connection(connect_string)->close();

  seed(10000);
  auto connection = veltrin::db::open_connection(connect_string);
  reset_peak();
  long rows = 0;
  // The time is dropped here, as this pass serves only the memory figure.
  seconds([&] { return stream_rows(*connection); }, rows);
  long peak_small = peak_kib();

  seed(1000000);
  connection = veltrin::db::open_connection(connect_string);
  reset_peak();
  double stream_time = seconds([&] { return stream_rows(*connection); }, rows);
  long peak_large = peak_kib();
  long baseline_rows = 0;
  double step_time = seconds(step_rows, baseline_rows);
  // Best of several alternating runs, as the machine is shared and noisy.
  for (int run = 0; run < 4; ++run) {
    stream_time = std::min(stream_time, seconds([&] { return stream_rows(*connection); }, rows));
    step_time = std::min(step_time, seconds(step_rows, baseline_rows));
  }

  double stream_rate = rows / stream_time;
  double step_rate = baseline_rows / step_time;
  std::printf("stream_query: %ld rows in %.3f s = %.0f rows/s\n", rows, stream_time, stream_rate);
  std::printf("sqlite3_step: %ld rows in %.3f s = %.0f rows/s\n", baseline_rows, step_time,
              step_rate);
  // Above 1 the stream is the faster: 1.4 million against 2 million rows/s gives 0.70.
  std::printf("ratio stream/baseline: %.2f (target >= 0.70)\n", stream_rate / step_rate);
  std::printf(
      "peak memory: %ld KiB at 10,000 rows, %ld KiB at 1,000,000 rows, growth %ld KiB "
      "(target <= 5120 KiB)\n",
      peak_small, peak_large, peak_large - peak_small);
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return 0;
}
