#pragma once

#include <functional>
#include <nlohmann/json.hpp>

namespace veltrin {

// Where /status and /health take the queue's and the scheduler's records
// from; an absent source reports null.
struct StatusSources {
  std::function<nlohmann::ordered_json()> queue_status;
  std::function<nlohmann::ordered_json()> scheduler_status;
};

}  // namespace veltrin
