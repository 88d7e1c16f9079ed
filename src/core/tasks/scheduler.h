#pragma once

// The hourly scheduler: a thread that wakes every 30 seconds, rereads the
// settings and, in minute 0 of a listed hour, enqueues the export tasks.
// Every line goes to the log under [SCHEDULER].

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/logger.h"
#include "core/settings/config.h"
#include "core/tasks/task.h"
#include "core/tasks/task_queue.h"
#include "util/clock.h"

namespace veltrin {

// What the scheduler takes from the rest of the program; tests give their own.
struct SchedulerParts {
  // Required: the settings store, read again at each cycle.
  std::shared_ptr<Config> settings;
  std::function<std::shared_ptr<Task>()> make_export_mailer_task;
  std::function<std::shared_ptr<Task>()> make_price_export_task;
  ComponentLogger logger{"SCHEDULER"};
  std::chrono::milliseconds cycle = std::chrono::seconds(30);
  std::chrono::milliseconds stop_wait = std::chrono::seconds(5);
};

// start, stop and run_cycle are for one controlling thread at a time;
// get_status and get_next_scheduled_time may be called from any thread.
class Scheduler {
 public:
  // Reads the hours from the settings; does not start the thread.
  Scheduler(TaskQueue& queue, SchedulerParts parts);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  bool start();
  // Wakes the thread at once and waits for it at most the stop wait.
  bool stop();
  bool is_running() const;

  // One cycle of the thread's loop, at the clock's current time: reread the
  // settings, take up changed hours, and in minute 0 of a listed hour enqueue
  // the tasks, once for that hour of that day.
  void run_cycle();

  // Puts the hours between 0 and 23 in force and writes them to the settings.
  void update_schedule_hours(const std::vector<int>& hours);
  // The next listed hour after the current one (today or the next day), or absent.
  std::optional<clock::TimePoint> get_next_scheduled_time();
  // running, schedule_hours, next_scheduled_time, thread_alive, last_run_time,
  // last_run_status, last_run_tasks, current_config; absent values are null.
  nlohmann::ordered_json get_status();

 private:
  void loop();
  void enqueue_scheduled_tasks();
  std::vector<int> hours() const;

  TaskQueue& queue_;
  SchedulerParts parts_;
  const ComponentLogger& logger_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable loop_ended_;
  std::thread thread_;
  bool running_ = false;
  bool stop_requested_ = false;
  bool thread_alive_ = false;

  std::vector<int> schedule_hours_;
  std::optional<clock::TimePoint> last_run_time_;
  std::optional<std::string> last_run_status_;
  std::optional<nlohmann::ordered_json> last_run_tasks_;
  // The listed hour last served: a later cycle in its minute 0 enqueues nothing.
  std::optional<std::string> last_fired_hour_;
};

// Local 'YYYY-MM-DD{separator}HH:MM:SS' followed by '.ffffff' unless the
// microseconds are zero.
std::string local_time_with_micros(clock::TimePoint moment, char separator);

}  // namespace veltrin
