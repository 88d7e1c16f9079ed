#pragma once

// Where the unified log's records go: the rotating file in the program, a
// capture in memory in tests.

#include <string_view>

namespace veltrin {

enum class LogLevel { debug, info, warning, error };

// "DEBUG", "INFO", "WARNING" or "ERROR".
std::string_view level_name(LogLevel level);

// Takes whole records. Implementations are thread-safe and never raise.
class LogSink {
 public:
  virtual ~LogSink() = default;

  // `detail` is empty or the error description written after the message.
  virtual void write(LogLevel level, std::string_view component, std::string_view message,
                     std::string_view detail) = 0;
};

}  // namespace veltrin
