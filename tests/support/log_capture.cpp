#include "support/log_capture.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "core/logger.h"
#include "support/temp_folder.h"

namespace veltrin::test {
namespace {

std::filesystem::path make_temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-log-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

std::optional<LogRecord> parse_record_start(const std::string& line) {
  static const std::regex start(
      R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) - veltrin - (DEBUG|INFO|WARNING|ERROR) - (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, start)) return std::nullopt;
  return LogRecord{match[1], match[2], match[3], {}};
}

}  // namespace

LogCapture::LogCapture() : folder_(make_temporary_folder()) { setup_logging(folder_.string()); }

LogCapture::~LogCapture() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> LogCapture::lines() const {
  std::istringstream content(read_file(file()));
  std::vector<std::string> result;
  for (std::string line; std::getline(content, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

std::vector<LogRecord> LogCapture::records() const {
  std::vector<LogRecord> result;
  for (const std::string& line : lines()) {
    if (std::optional<LogRecord> record = parse_record_start(line))
      result.push_back(*record);
    else if (!result.empty())
      result.back().following.push_back(line);
  }
  return result;
}

std::vector<std::string> LogCapture::messages(const std::string& level) const {
  std::vector<std::string> result;
  for (const LogRecord& record : records())
    if (level.empty() || record.level == level) result.push_back(record.message);
  return result;
}

bool LogCapture::contains(const std::string& level, const std::string& message) const {
  std::vector<std::string> found = messages(level);
  return std::find(found.begin(), found.end(), message) != found.end();
}

int LogCapture::count_containing(const std::string& part) const {
  int count = 0;
  for (const std::string& line : lines())
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

}  // namespace veltrin::test
