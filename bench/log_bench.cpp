// Records per second through a component logger (every record flushed, the
// file rotating at its real limit) against plain fwrite + fflush of the same
// lines to one file, from 1 and from 4 threads. Target ratio: at least 0.8.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log/logger.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using veltrin::ComponentLogger;

// The count is per thread, so the run with 4 threads writes 400,000 records a round.
constexpr int records_per_thread = 100'000;
constexpr int rounds = 3;

// Texts are built before any timing starts. For thread 2 and i = 905 the text is "Loaded price
// 1005.5 for category 2 on day 905", as the price part repeats every 900 records.
std::vector<std::string> messages(int thread) {
  std::vector<std::string> result;
  result.reserve(records_per_thread);
  for (int i = 0; i < records_per_thread; ++i)
    result.push_back("Loaded price " + std::to_string(1000 + i % 900) + ".5 for category " +
                     std::to_string(thread) + " on day " + std::to_string(i));
  return result;
}

// The time is formatted here, ahead of the measurement, so the baseline's timed loop does nothing
// but write and flush.
std::string line_of(const std::string& message) {
  std::string time = veltrin::clock::format_local(veltrin::clock::now(), "%Y-%m-%d %H:%M:%S");
  return time + " - veltrin - INFO - [VELTRIN] " + message + "\n";
}

// Runs work(t) for t from 0 to threads - 1, each thread with its own copy of the callable. The
// time covers starting the threads and lasts until the slowest has been joined; that join also
// lets callers capture their locals by reference.
template <typename Work>
double seconds_for(int threads, Work work) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(work, t);
  for (std::thread& worker : workers) worker.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each thread has a logger object of its own. setup_logging() must have run before this.
double logger_seconds(int threads, const std::vector<std::vector<std::string>>& texts) {
  return seconds_for(threads, [&texts](int t) {
    ComponentLogger logger("VELTRIN");
    for (const std::string& text : texts[t]) logger.info(text);
  });
}

// All threads share one stream. stdio locks it for each call, so lines stay whole, though a flush
// may also carry another thread's line. Append mode lets the file grow over the rounds.
double fwrite_seconds(int threads, const std::vector<std::vector<std::string>>& lines,
                      const fs::path& file) {
  FILE* out = std::fopen(file.c_str(), "ab");
  double seconds = seconds_for(threads, [&lines, out](int t) {
    for (const std::string& line : lines[t]) {
      std::fwrite(line.data(), 1, line.size(), out);
      std::fflush(out);
    }
  });
  std::fclose(out);
  return seconds;
}

void measure(int threads, const fs::path& folder) {
  std::vector<std::vector<std::string>> texts, lines;
  for (int t = 0; t < threads; ++t) {
    texts.push_back(messages(t));
    lines.emplace_back();
    for (const std::string& text : texts.back()) lines.back().push_back(line_of(text));
  }
  // Larger than any real run, so the first round always replaces it.
  double best_logger = 1e9, best_fwrite = 1e9;
  for (int round = 0; round < rounds; ++round) {
    best_fwrite = std::min(best_fwrite, fwrite_seconds(threads, lines, folder / "plain.log"));
    best_logger = std::min(best_logger, logger_seconds(threads, texts));
  }
  double records = static_cast<double>(threads) * records_per_thread;
  std::printf(
      "%d thread(s), %d records: logger %.0f records/s, fwrite+fflush %.0f records/s, "
      "ratio %.2f\n",
      threads, static_cast<int>(records), records / best_logger, records / best_fwrite,
      best_fwrite / best_logger);
}

}  // namespace

int main() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string, which then
  // holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "veltrin-log-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path folder = pattern;
  veltrin::setup_logging((folder / "log").string());
  measure(1, folder);
  measure(4, folder);
  fs::remove_all(folder);
  return 0;
}
