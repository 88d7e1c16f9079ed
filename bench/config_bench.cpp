// Time to load the default settings file and to set one key (which rewrites
// the whole file), averaged over many runs.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/settings/config.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double microseconds_per_run(int runs, F&& work) {
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) work(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

}  // namespace

int main() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrin-config-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  veltrin::Config created("settings.ini");  // writes the defaults once

  constexpr int kRuns = 2000;
  double load = microseconds_per_run(kRuns, [](int) { veltrin::Config config("settings.ini"); });
  veltrin::Config config("settings.ini");
  double set = microseconds_per_run(
      kRuns, [&config](int i) { config.set("months", std::to_string(i % 24)); });
  std::printf("load the default file: %.1f us per load (%d runs)\n", load, kRuns);
  std::printf("set one key (rewrites the file): %.1f us per set (%d runs)\n", set, kRuns);
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return 0;
}
