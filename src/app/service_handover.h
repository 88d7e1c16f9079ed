#pragma once

// The window and the service never run the work at once in one working
// folder: the window takes it over from a running service and gives it back
// when it closes, so prices are taken throughout.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace veltrin {

class ServiceHandover {
 public:
  // Stops the service when it runs in this working folder (its process holds
  // `instance_lock`), waiting at most kStopWait. A service running elsewhere,
  // or none, is left alone. Fails when the service may not be stopped by this
  // user or does not stop; running_since() then says since when it runs.
  Result<void> take_over(const std::filesystem::path& instance_lock);
  static constexpr std::chrono::seconds kStopWait{30};

  // Starts the service again when take_over() stopped it; call once the
  // window's services have stopped and released the folder. Logged either way.
  void give_back();

  std::optional<std::chrono::system_clock::time_point> running_since() const {
    return running_since_;
  }

 private:
  bool taken_over_ = false;
  std::optional<std::chrono::system_clock::time_point> running_since_;
};

}  // namespace veltrin
