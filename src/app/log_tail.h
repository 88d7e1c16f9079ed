#pragma once

// Reading the end of a log file that other threads append to. Qt-free; used by
// the logs tab on the window's thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace veltrin {

class LogTail {
 public:
  explicit LogTail(std::size_t max_lines) : max_lines_(max_lines) {}

  // The last `max_lines` lines of `file` joined as they stand, a carriage
  // return before a line feed dropped; a last line without a line break counts.
  // Nothing when the file does not exist. Raises std::runtime_error naming the
  // file when it cannot be read or any byte of it is not UTF-8. A character cut
  // short at the very end is one still being written: it is left out.
  std::optional<std::string> read(const std::filesystem::path& file);

 private:
  std::size_t max_lines_;
  std::string content_;  // kept between reads, so that a refresh allocates nothing
};

}  // namespace veltrin
