#pragma once

// The file end of the unified log: formats records, rotates the file by size and
// appends each record with an immediate flush.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log/log_sink.h"
#include "util/append_file.h"

namespace veltrin {

// Appends records to one file and keeps `backup_count` rotated copies
// ({file}.1 newest … {file}.{backup_count} oldest). Thread-safe: formatting, the
// rotation test, the rotation and the write of one record happen under one lock.
class RotatingFileHandler : public LogSink {
 public:
  static constexpr std::uint64_t default_max_bytes = 5 * 1024 * 1024;
  static constexpr int default_backup_count = 5;

  // Opens `file` for appending (created when missing); a relative name is made
  // absolute now, so rotation keeps working if the working folder changes.
  // Raises std::runtime_error naming the file and the cause when it cannot be
  // opened.
  explicit RotatingFileHandler(std::filesystem::path file,
                               std::uint64_t max_bytes = default_max_bytes,
                               int backup_count = default_backup_count);

  // Writes "{time} - veltrin - {LEVEL} - [{component}] {message}", then each
  // line of `detail` (if any) on its own line, then the line end. Rotates first
  // when the file's current size plus the record would reach max_bytes; the
  // size is taken from the file, so an outside truncate is honoured, while
  // growth by another writer is seen only at the next rotation check. When the
  // file or its folder has been deleted, or a write fails, the folder is made
  // again and the file reopened before the record is written. A record that
  // still cannot be written is reported on stderr and lost; never raises.
  void write(LogLevel level, std::string_view component, std::string_view message,
             std::string_view detail = {}) override;

  // Moves the file into the backups now, as a rotation by size does ({file}
  // becomes {file}.1), and begins the new file with an INFO record of
  // `component` saying `message`. Nothing is deleted but the oldest backup.
  // Raises std::runtime_error with the cause when the move fails.
  void start_new_file(std::string_view component, std::string_view message);

  const std::filesystem::path& file() const { return file_; }

 private:
  void format(LogLevel level, std::string_view component, std::string_view message,
              std::string_view detail);
  const std::string& local_time_text();
  bool write_record();
  bool read_size();
  bool rotate();
  bool reopen();
  void report(std::string_view cause);

  const std::filesystem::path file_;
  const std::uint64_t max_bytes_;
  const int backup_count_;
  std::mutex mutex_;
  files::AppendFile out_;
  // Never below the file's size as long as others only shrink the file (the
  // Logs tab empties it): the real size is read only when this bound calls for
  // a rotation, which spares a system call on every record.
  std::uint64_t size_bound_ = 0;
  std::string record_;        // reused to spare an allocation per record
  std::string last_problem_;  // what report() said last
  std::time_t cached_second_ = -1;
  std::string cached_time_text_;
};

}  // namespace veltrin
