/*
 * Holds an exclusive lock through an open file handle: LockFileEx on Windows, flock elsewhere.
 * Taking the lock writes the process id into the file, and closing the handle gives the lock up.
 * The handle is therefore kept in the object for as long as the lock is meant to last.
 */
#include "util/instance_lock.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace veltrin::files {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, int code) {
  throw std::runtime_error("Cannot open the lock file " + file.string() + ": " +
                           std::error_code(code, std::system_category()).message());
}

}  // namespace

#ifdef _WIN32
// The lock covers a byte far past the pid, so that others may still read it.
bool InstanceLock::try_lock(const std::filesystem::path& file) {
  // An object that already holds a lock gives it up first, even if the new attempt then fails.
  release();
  HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(file, static_cast<int>(GetLastError()));
  OVERLAPPED far_byte{};
  far_byte.Offset = 0x7FFFFFFF;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &far_byte)) {
    CloseHandle(handle);
    return false;
  }
  std::string pid = std::to_string(GetCurrentProcessId());
  DWORD written = 0;
  SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
  // Cut the old id off first: 678 written over 12345 would otherwise read as 67845.
  SetEndOfFile(handle);
  WriteFile(handle, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  handle_ = handle;
  return true;
}

void InstanceLock::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}
#else
bool InstanceLock::try_lock(const std::filesystem::path& file) {
  release();
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
  // lock on after this process ends.
  int handle = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) fail(file, errno);
  if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    ::close(handle);
    return false;
  }
  std::string pid = std::to_string(::getpid());
  // A failed write loses only the id shown to a second copy; the lock holds.
  static_cast<void>(::ftruncate(handle, 0) == 0 && ::pwrite(handle, pid.data(), pid.size(), 0) > 0);
  handle_ = handle;
  return true;
}

void InstanceLock::release() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}
#endif

std::optional<long> InstanceLock::holder_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  // A missing or empty file, or one that does not start with a positive number, names no holder.
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

}  // namespace veltrin::files
