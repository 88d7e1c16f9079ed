#include "util/append_file.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltrin::files {

void AppendFile::remember_error() {
  last_error_ = std::error_code(errno, std::generic_category()).message();
}

#ifdef _WIN32
bool AppendFile::open(const std::filesystem::path& file) {
  close();
  handle_ = _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
  if (handle_ < 0) remember_error();
  return handle_ >= 0;
}

void AppendFile::close() {
  if (handle_ >= 0) _close(handle_);
  handle_ = -1;
}

std::optional<std::uint64_t> AppendFile::size() {
  struct _stat64 status;
  if (_fstat64(handle_, &status) != 0) {
    remember_error();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

bool AppendFile::write_all(std::string_view data) {
  while (!data.empty()) {
    int written = _write(handle_, data.data(), static_cast<unsigned>(data.size()));
    if (written <= 0) {
      remember_error();
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Windows refuses to delete a file opened without FILE_SHARE_DELETE.
bool AppendFile::is_gone() { return false; }
#else
bool AppendFile::open(const std::filesystem::path& file) {
  close();
  handle_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (handle_ < 0) remember_error();
  return handle_ >= 0;
}

void AppendFile::close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

std::optional<std::uint64_t> AppendFile::size() {
  struct stat status;
  if (::fstat(handle_, &status) != 0) {
    remember_error();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

bool AppendFile::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(handle_, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      remember_error();
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool AppendFile::is_gone() {
  struct stat status;
  return ::fstat(handle_, &status) == 0 && status.st_nlink == 0;
}
#endif

}  // namespace veltrin::files
