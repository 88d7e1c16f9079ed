#include "features/process_services.h"

#include "features/http_server_service.h"
#include "features/scheduler_service.h"

namespace veltrin {

ServiceSources process_wide_services() {
  return {.config = [] { return get_config(); },
          .reload_config = [] { return reload_config(); },
          .task_queue = []() -> TaskQueue& { return get_task_queue(); },
          .logger_manager = []() -> LoggerManager& { return get_logger_manager(); },
          .scheduler = []() -> Scheduler& { return get_scheduler(); },
          .http_server = []() -> VeltrinHTTPServer& { return get_http_server(); },
          .ip_manager = []() -> IPManager& { return get_ip_manager(); }};
}

}  // namespace veltrin
