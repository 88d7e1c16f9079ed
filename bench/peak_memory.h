#pragma once

// Peak memory of this process, for the benchmarks' figures (Linux).

#include <fstream>
#include <string>

namespace veltrin::bench {

// The peak resident size since the start or the last reset_peak(), in KiB.
inline long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace veltrin::bench
