#pragma once

// Fuzz targets run the product's code millions of times: its log records are
// dropped in memory instead of growing log/veltrin.log in the working folder,
// after a check of what the unified log promises its sink: valid UTF-8,
// whatever the input held.

#include <memory>
#include <string_view>

#include "core/log/logger.h"
#include "support/finding.h"
#include "util/text.h"

namespace veltrin::fuzz {

class DroppingSink : public LogSink {
 public:
  void write(LogLevel, std::string_view component, std::string_view message,
             std::string_view detail) override {
    require(text::is_valid_utf8(component) && text::is_valid_utf8(message) &&
                text::is_valid_utf8(detail),
            "a log record that is not UTF-8");
  }
};

// Call at the start of every run; only the first call does anything.
inline void quiet_log() {
  static const bool attached = [] {
    process_log()->attach(std::make_shared<DroppingSink>());
    return true;
  }();
  (void)attached;
}

}  // namespace veltrin::fuzz
