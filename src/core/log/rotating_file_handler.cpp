#include "core/log/rotating_file_handler.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "util/clock.h"
#include "util/files.h"

namespace veltrin {
namespace {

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
  return "ERROR";
}

RotatingFileHandler::RotatingFileHandler(std::filesystem::path file, std::uint64_t max_bytes,
                                         int backup_count)
    : file_(std::filesystem::absolute(file)), max_bytes_(max_bytes), backup_count_(backup_count) {
  std::optional<std::uint64_t> size;
  if (out_.open(file_)) size = out_.size();
  if (!size)
    throw std::runtime_error("Cannot open the log file " + file_.string() + ": " +
                             out_.last_error());
  size_bound_ = *size;
}

void RotatingFileHandler::write(LogLevel level, std::string_view component,
                                std::string_view message, std::string_view detail) {
  std::lock_guard lock(mutex_);
  format(level, component, message, detail);
  if (out_.is_open() && out_.is_gone()) out_.close();
  if (!out_.is_open() && !reopen()) return;
  if (size_bound_ + record_.size() >= max_bytes_ && !read_size()) return;
  if (size_bound_ + record_.size() >= max_bytes_ && !rotate()) return;
  write_record();
}

// A failed write gets one more try on a freshly opened file: the file may have
// been removed or replaced since the last record.
bool RotatingFileHandler::write_record() {
  bool written = out_.write_all(record_);
  if (!written && reopen()) {  // reopen() reports its own failure
    written = out_.write_all(record_);
    if (!written) report("cannot write to " + file_.string() + ": " + out_.last_error());
  }
  size_bound_ += record_.size();  // also after a failed or partial write: a bound may be high
  return written;
}

bool RotatingFileHandler::read_size() {
  std::optional<std::uint64_t> size = out_.size();
  if (!size) {
    report("cannot read the size of " + file_.string() + ": " + out_.last_error());
    return false;
  }
  size_bound_ = *size;
  return true;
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
  out_.close();
  std::error_code failure;
  std::filesystem::remove(backup_name(file_, backup_count_), failure);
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

void RotatingFileHandler::start_new_file(std::string_view component, std::string_view message) {
  std::lock_guard lock(mutex_);
  format(LogLevel::info, component, message, {});
  if (!rotate()) throw std::runtime_error(last_problem_);
  write_record();
}

// Makes the folder again first, in case it was removed while the log was open.
bool RotatingFileHandler::reopen() {
  std::error_code folder_failure;
  std::filesystem::create_directories(file_.parent_path(), folder_failure);
  if (!out_.open(file_)) {
    report("cannot open " + file_.string() + ": " +
           (folder_failure ? folder_failure.message() : out_.last_error()));
    return false;
  }
  return read_size();
}

void RotatingFileHandler::report(std::string_view cause) {
  last_problem_ = cause;
  std::string text = "Logging error: ";
  text.append(cause).append("; record lost: ").append(record_);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace veltrin
