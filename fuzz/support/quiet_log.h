#pragma once

// Fuzz targets run the product's code millions of times: its log records are
// dropped in memory instead of growing log/veltrin.log in the working folder.

#include <memory>
#include <string_view>

#include "core/log/logger.h"

namespace veltrin::fuzz {

class DroppingSink : public LogSink {
 public:
  void write(LogLevel, std::string_view, std::string_view, std::string_view) override {}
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
