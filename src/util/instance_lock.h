#pragma once

// One copy of the program per working folder.

#include <filesystem>
#include <optional>

namespace veltrin::files {

// An exclusive lock on a file that the system releases when the process ends,
// however it ends, so a crashed copy never blocks the next start. The file
// itself stays; it holds the id of the process that last took the lock.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock on `file` (created, owner-only, when missing) without
  // waiting and writes this process's id into it. False when another holder
  // has it (another process, or another InstanceLock of this one). Raises
  // std::runtime_error naming the file when it cannot be opened.
  bool try_lock(const std::filesystem::path& file);

  // The process id the file names, when it names one.
  static std::optional<long> holder_pid(const std::filesystem::path& file);

  void release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int handle_ = -1;
#endif
};

}  // namespace veltrin::files
