// The export mailer's CSV step over the PMS sandbox into a cp1251 file, next
// to the sqlite3 command writing the same query's first column to a file;
// rows per second and peak memory at 10,000 and 1,000,000 rows.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/db/open_connection.h"
#include "features/export_mailer.h"
#include "peak_memory.h"
#include "support/raw_sqlite.h"

namespace {

using veltrin::bench::peak_kib;
using veltrin::bench::reset_peak;
using Clock = std::chrono::steady_clock;

// A relative name: main() first moves into its scratch folder, so the raw connection, the sandbox
// connect string and the sqlite3 command all reach the same file.
const char* const kFile = "csv_bench.db";
// Pasted between double quotes into a shell command by sqlite3_csv(), so it must stay free of
// double quotes, dollar signs and backquotes.
const char* const kQuery = "SELECT line FROM bench_lines";

// Replaces the table, so the second call leaves exactly 1,000,000 rows, not 1,010,000. Each row is
// one ready-made text; n = 2 gives "2026-12-01;Люкс;BAR;2;3.00", whose Cyrillic word gives the
// cp1251 conversion real work.
void seed(long rows) {
  veltrin::test::RawSqlite file(kFile);
  file.exec("DROP TABLE IF EXISTS bench_lines; CREATE TABLE bench_lines(line TEXT);");
  file.exec("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
            std::to_string(rows) +
            ") INSERT INTO bench_lines SELECT '2026-12-01;Люкс;BAR;' || (n % 3) || ';' || "
            "printf('%.2f', n * 1.5) FROM s;");
}

template <typename F>
double seconds(F&& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds a new mailer for each run, so set-up and cleanup() are part of the measured time. main()
// reads the size of BENCH.csv afterwards, so the file has to outlive cleanup().
bool export_csv(const veltrin::ExportEnvironment& environment) {
  veltrin::ExportMailer mailer(environment);
  bool written = mailer.execute_query_to_csv(kQuery, "BENCH.csv").ok();
  mailer.cleanup();
  return written;
}

// The measured time includes starting a shell and the sqlite3 process; ">" truncates base.csv on
// each run.
void sqlite3_csv() {
  std::string command = std::string("sqlite3 -csv ") + kFile + " \"" + kQuery + "\" > base.csv";
  if (std::system(command.c_str()) != 0) std::printf("sqlite3 failed\n");
}

}  // namespace

int main() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrin-csv-bench";
  // Clears what an interrupted earlier run may have left behind.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  auto config = std::make_shared<veltrin::Config>("settings.ini");
  config->set("oracleconnectstring", std::string("bench/bench@sandbox:") + kFile);
  config->set("file_encoding", "cp1251");
  auto quiet = std::make_shared<veltrin::UnifiedLogger>();  // no sink: records are dropped
  veltrin::ExportEnvironment environment;
  environment.settings = config;
  environment.logger = veltrin::ComponentLogger("EXPORT", quiet);
  environment.oracle.settings = environment.settings;
  environment.oracle.logger = veltrin::ComponentLogger("ORACLE", quiet);
  veltrin::db::open_connection(std::string("bench/bench@sandbox:") + kFile)->close();

  seed(10000);
  // Reset after seeding, so that the memory used by the inserts does not count towards the
  // export's peak.
  reset_peak();
  if (!export_csv(environment)) std::printf("export failed\n");
  long peak_small = peak_kib();

  seed(1000000);
  reset_peak();
  double export_time = seconds([&] { export_csv(environment); });
  // Read after a single export, as for the small table, and before the other runs, so the two
  // peaks compare like with like.
  long peak_large = peak_kib();
  double base_time = seconds(sqlite3_csv);
  // Best of alternating runs, as the machine is shared and noisy.
  for (int run = 0; run < 2; ++run) {
    export_time = std::min(export_time, seconds([&] { export_csv(environment); }));
    base_time = std::min(base_time, seconds(sqlite3_csv));
  }
  std::printf("CSV export (cp1251): 1000000 rows in %.3f s = %.0f rows/s, %ju bytes\n", export_time,
              1e6 / export_time,
              static_cast<std::uintmax_t>(std::filesystem::file_size("BENCH.csv")));
  std::printf("sqlite3 -csv:        1000000 rows in %.3f s = %.0f rows/s\n", base_time,
              1e6 / base_time);
  // Both sides handle the same rows, so the speed ratio is the inverse ratio of times: 0.5 s for
  // sqlite3 against 0.4 s for the export gives 1.25.
  std::printf("ratio export/baseline speed: %.2f (target >= 1.0)\n", base_time / export_time);
  std::printf(
      "peak memory: %ld KiB at 10,000 rows, %ld KiB at 1,000,000 rows (target < 30720 KiB), "
      "growth %ld KiB (target <= 5120 KiB)\n",
      peak_small, peak_large, peak_large - peak_small);
  // Step out first, so the process is not left in a deleted working directory.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return 0;
}
