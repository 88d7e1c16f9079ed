#pragma once

// Files a run makes for itself alone (a zip made for mailing) and removes
// when it is done. When the program ends without waiting for the run, whoever
// abandons it removes those still listed. Any thread may use it.

#include <filesystem>
#include <mutex>
#include <vector>

namespace veltrin {

class TemporaryFiles {
 public:
  void add(const std::filesystem::path& file);
  // The run removed `file` itself.
  void forget(const std::filesystem::path& file);
  // Removes every file still listed; the ones that were there to remove.
  std::vector<std::filesystem::path> remove_all();

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> files_;
};

}  // namespace veltrin
