/*
 * Keeps a list of paths under a mutex and deletes the files still on it when asked.
 */
#include "util/temporary_files.h"

#include <algorithm>
#include <system_error>

namespace veltrin {

void TemporaryFiles::add(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  files_.push_back(file);
}

void TemporaryFiles::forget(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
}

std::vector<std::filesystem::path> TemporaryFiles::remove_all() {
  std::vector<std::filesystem::path> listed;
  {
    std::lock_guard lock(mutex_);
    // Empties the list under the lock, so deleting holds up no other thread and a second call does
    // not get the same entries.
    listed.swap(files_);
  }
  std::vector<std::filesystem::path> removed;
  for (const std::filesystem::path& file : listed) {
    std::error_code error;
    if (std::filesystem::remove(file, error)) removed.push_back(file);
  }
  return removed;
}

}  // namespace veltrin
