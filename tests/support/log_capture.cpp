/*
 * Turns log output into records that tests can query, either from memory or from a log file. The
 * capturing sink splits each write into a first line and following lines, while the file reader
 * rebuilds the same shape by recognising record headers. The shared queries work on whatever
 * `records()` returns, so each query sees a fresh snapshot.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>

#include "support/temp_folder.h"

namespace veltrin::test {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::istringstream content(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(content, line);) {
    // getline stops at "\n" only, so the "\r" of a Windows line end is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Gives nothing for a line that does not start a record. A header ending in "veltrin - INFO - [DB]
// ready" yields level "INFO" and message "[DB] ready".
std::optional<LogRecord> parse_record_start(const std::string& line) {
  static const std::regex start(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - veltrin - (DEBUG|INFO|WARNING|ERROR) - (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, start)) return std::nullopt;
  return LogRecord{match[1], match[2], {}};
}

}  // namespace

void CaptureSink::write(LogLevel level, std::string_view component, std::string_view message,
                        std::string_view detail) {
  // Component "DB", message "failed" and detail "a\nb" give "[DB] failed", "a" and "b". An empty
  // detail adds no line, since getline yields nothing after the final "\n". The bracketed prefix
  // means there is always a first line for `front()`.
  std::vector<std::string> lines = split_lines("[" + std::string(component) + "] " +
                                               std::string(message) + "\n" + std::string(detail));
  LogRecord record{std::string(level_name(level)), lines.front(), {}};
  record.following.assign(lines.begin() + 1, lines.end());
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
  written_.notify_all();
}

std::vector<LogRecord> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool CaptureSink::wait_for(const std::string& part, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before any waiting, so a record written before the call counts too,
  // and spurious wake-ups do no harm.
  return written_.wait_for(lock, timeout, [&] {
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& record) {
      return record.message.find(part) != std::string::npos;
    });
  });
}

std::vector<std::string> LogRecords::messages(const std::string& level) const {
  std::vector<std::string> result;
  for (const LogRecord& record : records())
    if (level.empty() || record.level == level) result.push_back(record.message);
  return result;
}

bool LogRecords::contains(const std::string& level, const std::string& message) const {
  std::vector<std::string> found = messages(level);
  return std::find(found.begin(), found.end(), message) != found.end();
}

bool LogRecords::contains_prefix(const std::string& level, const std::string& prefix) const {
  std::vector<std::string> found = messages(level);
  return std::any_of(found.begin(), found.end(),
                     [&prefix](const std::string& message) { return message.starts_with(prefix); });
}

int LogRecords::count_containing(const std::string& part) const {
  int count = 0;
  auto holds = [&part](const std::string& line) { return line.find(part) != std::string::npos; };
  for (const LogRecord& record : records()) {
    // A line counts once however often it holds `part`.
    count += holds(record.message) ? 1 : 0;
    count +=
        static_cast<int>(std::count_if(record.following.begin(), record.following.end(), holds));
  }
  return count;
}

// `sink_` and `log_` are declared before `previous_`, so the sink already exists when `attach`
// swaps it in and hands back the earlier one for the destructor to restore. Captures that overlap
// must therefore end in reverse order of creation.
LogCapture::LogCapture() : previous_(process_log()->attach(sink_)) { log_->attach(sink_); }

LogCapture::~LogCapture() { process_log()->attach(previous_); }

std::vector<std::string> LogFile::lines() const { return split_lines(read_file(file_)); }

std::vector<LogRecord> LogFile::records() const {
  std::vector<LogRecord> result;
  for (const std::string& line : lines()) {
    // A line without a header belongs to the record before it, which is how multi-line details are
    // gathered again.
    if (std::optional<LogRecord> record = parse_record_start(line))
      result.push_back(*record);
    else if (!result.empty())
      result.back().following.push_back(line);
  }
  return result;
}

}  // namespace veltrin::test
