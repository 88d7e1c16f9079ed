#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/logger.h"

namespace veltrin::test {

// One record of the log.
struct LogRecord {
  std::string level;                   // "INFO", "WARNING" or "ERROR"
  std::string message;                 // first line, e.g. "[ORACLE] Query failed: timeout"
  std::vector<std::string> following;  // the record's further lines, e.g. error detail
};

// Keeps every record it is given, in order. Thread-safe.
class CaptureSink : public LogSink {
 public:
  void write(LogLevel level, std::string_view component, std::string_view message,
             std::string_view detail) override;
  std::vector<LogRecord> records() const;
  // Waits until a record's first line holds `part`, at most `timeout`; whether one came.
  bool wait_for(const std::string& part, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::vector<LogRecord> records_;
};

// What the records say, with the queries tests ask of them.
class LogRecords {
 public:
  virtual ~LogRecords() = default;
  virtual std::vector<LogRecord> records() const = 0;

  // The first-line messages of the records, of one level or of all when empty.
  std::vector<std::string> messages(const std::string& level = "") const;
  // Whether a record of `level` has `message` as its first-line message.
  bool contains(const std::string& level, const std::string& message) const;
  // Whether a record of `level` has a first-line message beginning with `prefix`.
  bool contains_prefix(const std::string& level, const std::string& prefix) const;
  // How many lines of the records hold `part` anywhere.
  int count_containing(const std::string& part) const;
};

// Captures the unified log in memory. While it lives it is the process-wide
// log's sink (the sink before it is attached again afterwards); `log()` is a
// log of its own, for services built with one. Both land in the same records.
class LogCapture : public LogRecords {
 public:
  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::shared_ptr<UnifiedLogger>& log() const { return log_; }
  ComponentLogger logger(const std::string& component) const { return {component, log_}; }
  std::vector<LogRecord> records() const override { return sink_->records(); }
  // Waits until a record's first line holds `part` (written by any thread),
  // at most `timeout`; whether one came.
  bool wait_for(const std::string& part, std::chrono::milliseconds timeout) const {
    return sink_->wait_for(part, timeout);
  }

 private:
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  std::shared_ptr<UnifiedLogger> log_ = std::make_shared<UnifiedLogger>();
  std::shared_ptr<LogSink> previous_;
};

// The records of a log file as written by the rotating file handler.
class LogFile : public LogRecords {
 public:
  explicit LogFile(std::filesystem::path file) : file_(std::move(file)) {}

  // Every line of the file, without line ends.
  std::vector<std::string> lines() const;
  // The lines grouped into records; lines before the first record are skipped.
  std::vector<LogRecord> records() const override;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace veltrin::test
