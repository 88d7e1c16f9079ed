#pragma once

// The process-wide scheduler, which enqueues the export task kinds.

#include <nlohmann/json.hpp>

#include "core/tasks/scheduler.h"

namespace veltrin {

// Made on the first call over the process-wide settings and task queue; never
// destroyed. The module functions act on it.
Scheduler& get_scheduler();
bool start_scheduler();
bool stop_scheduler();
nlohmann::ordered_json get_scheduler_status();

}  // namespace veltrin
