#include "core/services.h"

#include <fmt/format.h>

#include <stdexcept>

namespace veltrin {

ServiceSources ServiceSources::process_wide() {
  return {.config = [] { return get_config(); },
          .reload_config = [] { return veltrin::reload_config(); },
          .task_queue = []() -> TaskQueue& { return get_task_queue(); },
          .logger_manager = []() -> LoggerManager& { return get_logger_manager(); },
          .scheduler = {}};
}

Services::Services(ServiceSources sources) : sources_(std::move(sources)) {}

void Services::create() {
  take_instance_lock();
  sources_.config();
  task_queue_ = &sources_.task_queue();
  if (sources_.scheduler) scheduler_ = &sources_.scheduler();
  // The HTTP server object joins here.
  logger_manager_ = &sources_.logger_manager();
  // The IP manager joins here.
}

void Services::take_instance_lock() {
  if (instance_lock_.try_lock(sources_.instance_lock)) return;
  std::optional<long> holder = files::InstanceLock::holder_pid(sources_.instance_lock);
  throw std::runtime_error(fmt::format("Veltrin is already running in this folder (pid {})",
                                       holder ? std::to_string(*holder) : "unknown"));
}

std::shared_ptr<Config> Services::reload_settings() { return sources_.reload_config(); }

void Services::start() {
  if (!task_queue_->is_running()) task_queue_->start();
  if (scheduler_ && !scheduler_->is_running()) scheduler_->start();
  // The HTTP server receives the IP manager here.
}

void Services::stop() {
  task_queue_->stop();
  if (scheduler_) scheduler_->stop();
  // The HTTP server stops here.
}

}  // namespace veltrin
