#pragma once

// The hourly scheduler: a thread that wakes every 30 seconds, rereads the
// settings and, in minute 0 of a listed hour, enqueues the export tasks.
// A listed hour whose minute 0 fell between two of its cycles (a stalled
// cycle, the computer asleep, the clock jumping) is served late, within that
// hour; one that ended unserved, or passed while the program was not running,
// is told to its missed-hour listeners. Every line goes to the log under
// [SCHEDULER].

#include <chrono>
#include <condition_variable>
#include <filesystem>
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
#include "core/tasks/heartbeat.h"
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

// A listed hour that passed without its tasks being enqueued.
struct MissedHour {
  clock::TimePoint at;     // the hour's minute 0
  std::string started_by;  // as a run of that hour would have had it: "scheduled 08:00"
  // "the program was not running at 08:00" (with " on YYYY-MM-DD" when not
  // today), or why a running scheduler did not see it.
  std::string reason;
  std::vector<std::string> kinds;  // the task kinds the hour would have run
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

  // Listed hours further back than this are not told as missed: a copy
  // started after months must not flood the journal.
  static constexpr std::chrono::hours kMissedLookBack{24 * 7};

  using MissedListener = std::function<void(const MissedHour&)>;
  // Told on the scheduler's thread; must not block. Add before start().
  void add_missed_listener(MissedListener listener);
  // Writes each cycle's time to `file`; the first cycle after start() reads
  // it first and tells the listed hours between that time and its own minute
  // as missed. Without one (or with none written yet) nothing is told at
  // start. Set before start().
  void keep_heartbeat(std::filesystem::path file);

  // One cycle of the thread's loop, at the clock's current time: reread the
  // settings, take up changed hours, tell the listed hours missed since the
  // last cycle (or, after a start, since the heartbeat), and enqueue the
  // tasks once for the current listed hour: in its minute 0, or later in the
  // hour when the last cycle came before its minute 0.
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
  // The time test of one cycle, with the hours in force before and after its reread.
  void serve_hours(const std::vector<int>& old_hours, const std::vector<int>& hours);
  // When the cycle before this one looked at the clock: the heartbeat's time
  // for the first cycle after a start.
  std::optional<clock::TimePoint> previous_cycle(bool first);
  void tell_missed(clock::TimePoint after, clock::TimePoint before, clock::TimePoint now,
                   const std::vector<int>& hours, bool program_was_running);
  std::vector<std::string> scheduled_kinds();
  void keep_time_of_cycle(clock::TimePoint now);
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
  // The listed hour last served: a later cycle in its hour enqueues nothing.
  std::optional<std::string> last_fired_hour_;

  // The cycle thread's own, and run_cycle's caller's.
  std::vector<MissedListener> missed_listeners_;
  std::optional<Heartbeat> heartbeat_;
  bool heartbeat_failing_ = false;
  bool first_cycle_ = true;                     // the next cycle is the first since start()
  std::optional<clock::TimePoint> last_cycle_;  // the last cycle that looked at the clock
};

// Local 'YYYY-MM-DD{separator}HH:MM:SS' followed by '.ffffff' unless the
// microseconds are zero.
std::string local_time_with_micros(clock::TimePoint moment, char separator);

}  // namespace veltrin
