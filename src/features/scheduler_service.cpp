/*
 * Builds one scheduler over the shared task queue on the first call; starting, stopping and asking
 * for status all go through it, so even a status query creates it if none exists yet.
 */
#include "features/scheduler_service.h"

#include "features/tasks.h"

namespace veltrin {

Scheduler& get_scheduler() {
  static Scheduler* scheduler = [] {
    SchedulerParts parts;
    parts.make_export_mailer_task = [] { return create_export_mailer_task(); };
    parts.make_price_export_task = [] { return create_price_export_task(); };
    return new Scheduler(get_task_queue(), std::move(parts));
  }();
  return *scheduler;
}

bool start_scheduler() { return get_scheduler().start(); }
bool stop_scheduler() { return get_scheduler().stop(); }
nlohmann::ordered_json get_scheduler_status() { return get_scheduler().get_status(); }

}  // namespace veltrin
