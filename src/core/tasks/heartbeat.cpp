#include "core/tasks/heartbeat.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "util/files.h"
#include "util/text.h"

namespace veltrin {

// "0001741158010.250000 2025-03-05 08:00:10": the seconds since 1970 are what
// is read; the local time beside them is for a person looking at the file.
Result<void> Heartbeat::write(clock::TimePoint moment) const {
  std::string line = fmt::format("{:020.6f} {}\n", clock::unix_seconds(moment),
                                 clock::format_local(moment, "%Y-%m-%d %H:%M:%S"));
  try {
    files::overwrite_in_place(file_, line);
    return {};
  } catch (const std::exception& error) {
    return Failure{FailureKind::local_file, error.what()};
  }
}

Result<std::optional<clock::TimePoint>> Heartbeat::read() const {
  std::error_code error;
  if (!std::filesystem::exists(file_, error) && !error) return std::optional<clock::TimePoint>();
  std::string content;
  try {
    content = files::read_whole_file(file_);
  } catch (const std::exception& failure) {
    return Failure{FailureKind::local_file, failure.what()};
  }
  // from_chars, not stod: the window's process runs in the user's locale.
  std::string_view seconds = text::trim(std::string_view(content).substr(0, content.find(' ')));
  double value = 0;
  auto [end, parse_error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  if (seconds.empty() || parse_error != std::errc() || end != seconds.data() + seconds.size() ||
      !std::isfinite(value) || value < 0)
    return Failure{FailureKind::local_file, file_.string() + " does not hold a time"};
  return std::optional<clock::TimePoint>(clock::from_unix_seconds(value));
}

}  // namespace veltrin
