#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veltrin::test {

// One record of the log file.
struct LogRecord {
  std::string time;                    // "YYYY-mm-dd HH:MM:SS"
  std::string level;                   // "INFO", "WARNING" or "ERROR"
  std::string message;                 // first line, e.g. "[ORACLE] Query failed: timeout"
  std::vector<std::string> following;  // the record's further lines, e.g. error detail
};

// Sends the unified log to {fresh temporary folder}/veltrin.log through
// setup_logging, so a test can check what a service logged. The working folder
// is left alone. On destruction the folder is removed; records written later go
// nowhere until the next setup_logging.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / "veltrin.log"; }

  // Every line of the file, without line ends.
  std::vector<std::string> lines() const;
  // The lines grouped into records; lines before the first record are skipped.
  std::vector<LogRecord> records() const;
  // The first-line messages of the records, of one level or of all when empty.
  std::vector<std::string> messages(const std::string& level = "") const;
  // Whether a record of `level` has `message` as its first-line message.
  bool contains(const std::string& level, const std::string& message) const;
  // How many lines hold `part` anywhere.
  int count_containing(const std::string& part) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace veltrin::test
