/*
 * Formats log records and appends them to a file, shifting the file into numbered backups when the
 * next record would bring it to the size limit. emit() does the whole job under one mutex: it
 * builds the record, reopens the file if it is closed, checks the size, rotates when needed and
 * writes. The private steps share the descriptor, the size bound and the record buffer, and rely
 * on emit() holding that mutex. A failure while logging goes to stderr, whereas a file that cannot
 * be opened at construction throws.
 */
#include "core/rotating_file_handler.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "util/clock.h"
#include "util/files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltrin {
namespace {

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// Platform file calls: append-mode descriptor, size from the file itself (so an
// outside truncate is seen), whole writes. Each returns -1/false with errno set.
#ifdef _WIN32
int open_for_append(const std::filesystem::path& file) {
  // Binary mode keeps the runtime from translating line ends, since format() already writes the
  // platform's own.
  return _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

long long current_size(int fd) {
  struct _stat64 status;
  return _fstat64(fd, &status) == 0 ? status.st_size : -1;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    int written = _write(fd, data.data(), static_cast<unsigned>(data.size()));
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void close_file(int fd) { _close(fd); }
#else
int open_for_append(const std::filesystem::path& file) {
  // O_APPEND puts each write at the file's current end, also after an outside truncate.
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

long long current_size(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    // A signal that arrives before any byte is written is no failure, so the write is tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, and the caller builds its report from errno.
      if (written == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void close_file(int fd) { ::close(fd); }
#endif

// The number goes after the full name: "app.log" and 2 give "app.log.2".
std::filesystem::path backup_name(const std::filesystem::path& file, int number) {
  std::filesystem::path name = file;
  name += "." + std::to_string(number);
  return name;
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "ERROR";
}

// The absolute path keeps reopen() and rotate() on the same file after a change of working
// directory. Content already in the file counts toward the limit.
RotatingFileHandler::RotatingFileHandler(std::filesystem::path file, std::uint64_t max_bytes,
                                         int backup_count)
    : file_(std::filesystem::absolute(file)), max_bytes_(max_bytes), backup_count_(backup_count) {
  fd_ = open_for_append(file_);
  long long size = fd_ < 0 ? -1 : current_size(fd_);
  if (size < 0) {
    // The cause is read before close_file(), which may change errno. The close is done here
    // because a throwing constructor never reaches the destructor.
    std::string cause = errno_text(errno);
    if (fd_ >= 0) close_file(fd_);
    throw std::runtime_error("Cannot open the log file " + file_.string() + ": " + cause);
  }
  size_bound_ = static_cast<std::uint64_t>(size);
}

RotatingFileHandler::~RotatingFileHandler() {
  if (fd_ >= 0) close_file(fd_);
}

void RotatingFileHandler::emit(LogLevel level, std::string_view component, std::string_view message,
                               std::string_view detail) {
  std::lock_guard lock(mutex_);
  format(level, component, message, detail);
  if (fd_ < 0 && !reopen()) return;
  // size_bound_ is only a running count, so the real size is read before rotating. With a limit of
  // 1000, a bound of 950 and a record of 60, 1010 triggers the read; if the file was truncated to
  // 0 outside, 60 is below the limit and nothing rotates.
  if (size_bound_ + record_.size() >= max_bytes_ && !read_size()) return;
  if (size_bound_ + record_.size() >= max_bytes_ && !rotate()) return;
  if (!write_all(fd_, record_))
    report("cannot write to " + file_.string() + ": " + errno_text(errno));
  size_bound_ += record_.size();  // also after a failed or partial write: a bound may be high
}

bool RotatingFileHandler::read_size() {
  long long size = current_size(fd_);
  if (size < 0) report("cannot read the size of " + file_.string() + ": " + errno_text(errno));
  if (size >= 0) size_bound_ = static_cast<std::uint64_t>(size);
  return size >= 0;
}

void RotatingFileHandler::format(LogLevel level, std::string_view component,
                                 std::string_view message, std::string_view detail) {
  const char* line_end = files::platform_line_end();
  record_.clear();
  record_.append(local_time_text()).append(" - veltrin - ").append(level_name(level));
  record_.append(" - [").append(component).append("] ").append(message);
  if (!detail.empty()) record_.append(line_end).append(detail);
  record_.append(line_end);
}

const std::string& RotatingFileHandler::local_time_text() {
  clock::TimePoint moment = clock::now();
  std::time_t second = std::chrono::system_clock::to_time_t(moment);
  // The text has whole seconds, so records within the same second reuse it instead of formatting
  // the time again.
  if (second != cached_second_) {
    cached_time_text_ = clock::format_local(moment, "%Y-%m-%d %H:%M:%S");
    cached_second_ = second;
  }
  return cached_time_text_;
}

// Shifts {file}.N-1 → {file}.N down to {file} → {file}.1 and opens a fresh file.
// On failure the record is lost, and the file is reopened so later records
// still have a place to go.
bool RotatingFileHandler::rotate() {
  // Closed first because Windows does not rename a file held open this way.
  close_file(fd_);
  fd_ = -1;
  std::error_code failure;
  std::filesystem::remove(backup_name(file_, backup_count_), failure);
  // Going from the highest number down frees each target before it is needed: with 3 backups, .3
  // is removed, then .2 becomes .3, .1 becomes .2 and the file becomes .1. Gaps are skipped, and
  // the first failure stops the shifting.
  for (int number = backup_count_ - 1; number >= 0 && !failure; --number) {
    std::filesystem::path from = number == 0 ? file_ : backup_name(file_, number);
    std::error_code missing;
    if (std::filesystem::exists(from, missing))
      std::filesystem::rename(from, backup_name(file_, number + 1), failure);
  }
  if (failure) {
    report("cannot rotate " + file_.string() + ": " + failure.message());
    reopen();
    return false;
  }
  return reopen();
}

// Also takes the size from the opened file, as the old count does not fit a fresh one. If opening
// fails, fd_ stays negative and the next emit() tries again.
bool RotatingFileHandler::reopen() {
  fd_ = open_for_append(file_);
  if (fd_ < 0) report("cannot open " + file_.string() + ": " + errno_text(errno));
  return fd_ >= 0 && read_size();
}

// Writes to stderr, as the log file is what failed, and includes record_ so that the lost text can
// still be read there.
void RotatingFileHandler::report(std::string_view cause) const {
  std::string text = "Logging error: ";
  text.append(cause).append("; record lost: ").append(record_);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace veltrin
