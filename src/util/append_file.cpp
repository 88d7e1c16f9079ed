/*
 * Appends records to a file through raw descriptors, with one set of calls for Windows and one for
 * POSIX behind the same methods. A record is written in a loop; if that stops early, the shared
 * tail code measures the file and cuts off the partial record. Each failing step stores its cause
 * as text, and the rollback takes care to keep the first cause. Writing, measuring and cutting
 * need a successful open first.
 */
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

// Must run right after the failing call, before anything else can change errno.
void AppendFile::remember_error() {
  last_error_ = std::error_code(errno, std::generic_category()).message();
}

#ifdef _WIN32
bool AppendFile::open(const std::filesystem::path& file) {
  close();
  // Binary mode keeps "\n" from being expanded to "\r\n", so the size on disk grows by exactly the
  // bytes counted.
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

std::size_t AppendFile::write_from_end(std::string_view data) {
  std::size_t total = 0;
  while (total < data.size()) {
    int written = _write(handle_, data.data() + total, static_cast<unsigned>(data.size() - total));
    if (written <= 0) {
      remember_error();
      break;
    }
    total += static_cast<std::size_t>(written);
  }
  return total;
}

void AppendFile::take_back_to(std::uint64_t length) {
  std::string cause = last_error_;
  // _chsize_s returns its error code, which is put into errno so that remember_error can read it.
  errno = _chsize_s(handle_, static_cast<long long>(length));
  if (errno == 0) {
    last_error_ = cause;
    return;
  }
  remember_error();
  last_error_ = cause + " (and the part written stays: " + last_error_ + ")";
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

std::size_t AppendFile::write_from_end(std::string_view data) {
  std::size_t total = 0;
  while (total < data.size()) {
    ssize_t written = ::write(handle_, data.data() + total, data.size() - total);
    // A signal arrived before any byte was written, so the same range is tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A zero return sets no errno, and a stale value would name the wrong cause.
      if (written == 0) errno = EIO;
      remember_error();
      break;
    }
    total += static_cast<std::size_t>(written);
  }
  return total;
}

void AppendFile::take_back_to(std::uint64_t length) {
  std::string cause = last_error_;
  if (::ftruncate(handle_, static_cast<off_t>(length)) == 0) {
    last_error_ = cause;
    return;
  }
  remember_error();
  last_error_ = cause + " (and the part written stays: " + last_error_ + ")";
}

bool AppendFile::is_gone() {
  struct stat status;
  // A renamed file still has a link and is not gone; a failed fstat also answers false.
  return ::fstat(handle_, &status) == 0 && status.st_nlink == 0;
}
#endif

bool AppendFile::write_all(std::string_view data) {
  std::size_t written = write_from_end(data);
  if (written == data.size()) return true;
  // Appends go to the end, so the part written ends the file now.
  if (written > 0) {
    // size() overwrites the stored error when it fails, so the write's own cause is saved around
    // it.
    std::string cause = last_error_;
    std::optional<std::uint64_t> end = size();
    last_error_ = cause;
    // If 40 of 100 bytes went in and the file now ends at 1000, it is cut to 960. A file shorter
    // than the part written was truncated meanwhile, and the unsigned subtraction would wrap, so
    // it is left alone.
    if (end && *end >= written) take_back_to(*end - written);
  }
  return false;
}

}  // namespace veltrin::files
