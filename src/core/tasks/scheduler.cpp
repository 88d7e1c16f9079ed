/*
 * Runs a background thread that rereads the settings in each cycle, compares the local clock with
 * the listed hours and enqueues the export mailer and price export tasks once per listed hour. The
 * time of each completed cycle is kept in memory and, if asked for, in a heartbeat file; the gap
 * since then shows which hours passed unserved, and these go to the missed listeners. The mutex
 * guards the thread flags, the hours and the last run's results. A cycle reads the listeners and
 * the heartbeat without it, so add_missed_listener() and keep_heartbeat() belong before start().
 */
#include "core/tasks/scheduler.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/tasks/listed_hours.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

std::string hours_text(const std::vector<int>& hours) {
  return to_inline_notation(nlohmann::ordered_json(hours));
}

bool is_hour(int hour) { return hour >= 0 && hour <= 23; }

bool is_listed(const std::vector<int>& hours, int hour) {
  return std::find(hours.begin(), hours.end(), hour) != hours.end();
}

}  // namespace

std::string local_time_with_micros(clock::TimePoint moment, char separator) {
  std::string pattern = std::string("%Y-%m-%d") + separator + "%H:%M:%S";
  std::string text = clock::format_local(moment, pattern.c_str());
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()) %
                std::chrono::seconds(1);
  // The remainder is negative for a moment before 1970; adding a second brings it back into 0 to
  // 999999. A quarter second prints as ".250000", and a whole second gets no fraction.
  if (micros.count() < 0) micros += std::chrono::seconds(1);
  if (micros.count() != 0) text += fmt::format(".{:06}", micros.count());
  return text;
}

Scheduler::Scheduler(TaskQueue& queue, SchedulerParts parts)
    : queue_(queue), parts_(std::move(parts)), logger_(parts_.logger) {
  if (!parts_.settings) throw std::invalid_argument("The scheduler needs the settings");
  // Read here as well as in each cycle, so that hours() and get_status() have an answer before
  // start().
  schedule_hours_ = parts_.settings->get_schedule_hours();
  logger_.info("Scheduler initialized with schedule hours: " + hours_text(schedule_hours_));
}

Scheduler::~Scheduler() {
  {
    // The flag is set under the lock so that the loop cannot miss the wake between testing it and
    // going to sleep. The lock is dropped before the join because the loop needs it to end. Unlike
    // stop(), this waits without a time limit, so a cycle in progress is finished first.
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Scheduler::start() {
  try {
    std::unique_lock lock(mutex_);
    if (running_) {
      lock.unlock();
      logger_.warning("Scheduler is already running");
      return true;
    }
    // A thread left behind by a stop that timed out ends at its next wake.
    if (thread_.joinable()) thread_.detach();
    stop_requested_ = false;
    // A restart counts as a fresh start: the time since the last cycle is taken from the heartbeat
    // file, not from memory, and hours in the gap are reported as the program not running.
    first_cycle_ = true;
    last_cycle_.reset();
    // Set before the thread exists, so that only the loop's end or the handler below clears it. If
    // creating the thread throws, running_ has not been set yet and stays false.
    thread_alive_ = true;
    thread_ = std::thread(&Scheduler::loop, this);
    running_ = true;
    lock.unlock();
    logger_.info("Scheduler started");
    return true;
  } catch (const std::exception& error) {
    thread_alive_ = false;
    logger_.error(fmt::format("Failed to start scheduler: {}", error.what()));
    return false;
  }
}

bool Scheduler::stop() {
  try {
    std::unique_lock lock(mutex_);
    if (!running_) {
      lock.unlock();
      logger_.warning("Scheduler is not running");
      return true;
    }
    stop_requested_ = true;
    wake_.notify_all();
    // Waiting releases the lock, which the loop needs in order to report its end.
    loop_ended_.wait_for(lock, parts_.stop_wait, [this] { return !thread_alive_; });
    // The loop clears thread_alive_ as its last step under the lock, so joining while holding the
    // lock cannot deadlock. After a timeout the thread stays joinable, for start() to detach or
    // the destructor to join.
    if (!thread_alive_ && thread_.joinable()) thread_.join();
    // Cleared after a timeout too: running_ tells what was asked for, thread_alive_ whether the
    // loop has really ended.
    running_ = false;
    lock.unlock();
    logger_.info("Scheduler stopped");
    return true;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error stopping scheduler: {}", error.what()));
    return false;
  }
}

bool Scheduler::is_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void Scheduler::loop() {
  logger_.info("Scheduler loop started");
  std::unique_lock lock(mutex_);
  while (!stop_requested_) {
    // run_cycle() takes the mutex itself, and holding it here would also block stop() and
    // get_status() for the whole cycle.
    lock.unlock();
    run_cycle();
    lock.lock();
    // The wait starts when the cycle's work is done, so cycles lie further apart than parts_.cycle
    // and a long one can skip minute zero; serve_hours() allows for that. A stop request ends the
    // wait early.
    wake_.wait_for(lock, parts_.cycle, [this] { return stop_requested_; });
  }
  lock.unlock();
  logger_.info("Scheduler loop stopped");
  lock.lock();
  thread_alive_ = false;
  loop_ended_.notify_all();
}

void Scheduler::add_missed_listener(MissedListener listener) {
  missed_listeners_.push_back(std::move(listener));
}

void Scheduler::keep_heartbeat(std::filesystem::path file) { heartbeat_.emplace(std::move(file)); }

void Scheduler::run_cycle() {
  // An exception must not leave the thread's function, as that would end the process. A cycle that
  // fails before its time is kept leaves last_cycle_ as it was, so the next good cycle looks back
  // over the whole gap.
  try {
    parts_.settings->reload();
    std::vector<int> new_hours = parts_.settings->get_schedule_hours();
    std::vector<int> old_hours;
    {
      std::lock_guard lock(mutex_);
      old_hours = schedule_hours_;
      schedule_hours_ = new_hours;
    }
    if (new_hours != old_hours) {
      logger_.info(fmt::format("Schedule hours updated from {} to {}", hours_text(old_hours),
                               hours_text(new_hours)));
    }
    serve_hours(old_hours, new_hours);
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error in scheduler loop: {}", error.what()));
  }
}

void Scheduler::serve_hours(const std::vector<int>& old_hours, const std::vector<int>& hours) {
  // Read once, so that every decision of this cycle is about the same moment.
  clock::TimePoint now = clock::now();
  bool first = std::exchange(first_cycle_, false);
  std::optional<clock::TimePoint> previous = previous_cycle(first);
  clock::TimePoint hour_began = start_of_local_hour(now);
  // After a start, what began before this minute passed while the program
  // was away; while it runs, the current hour can still be served late.
  if (previous)
    tell_missed(*previous, first ? start_of_minute(now) : hour_began, now, hours, !first);

  std::tm fields = clock::local_fields(now);
  bool in_minute_zero = fields.tm_min == 0;
  // Listed before this cycle's reread too: an hour added later was not due.
  bool seen_late = !first && previous && *previous < hour_began && !in_minute_zero &&
                   is_listed(old_hours, fields.tm_hour);
  // With 8 listed and cycles at 07:59:50 and 08:01:05, the second is outside minute zero, but the
  // one before it preceded 08:00, so the hour is served late.
  if (is_listed(hours, fields.tm_hour) && (in_minute_zero || seen_late)) {
    // The day, the hour and the daylight-saving flag: an hour the clock
    // passes twice is served each time, any other hour once.
    std::string hour_key =
        fmt::format("{}-{}-{}-{}", fields.tm_year, fields.tm_yday, fields.tm_hour, fields.tm_isdst);
    bool served = false;
    {
      std::lock_guard lock(mutex_);
      served = last_fired_hour_ == hour_key;
      // Marked before the tasks are enqueued, so a failed attempt is not repeated in later cycles
      // of the same hour. start() does not clear the mark, so stopping and starting again within
      // minute zero does not serve the hour twice.
      last_fired_hour_ = hour_key;
    }
    if (!served) {
      logger_.info(in_minute_zero ? fmt::format("Scheduled time reached: {:02}:00", fields.tm_hour)
                                  : fmt::format("Scheduled time reached: {:02}:00 (seen at {})",
                                                fields.tm_hour, clock::format_local(now, "%H:%M")));
      enqueue_scheduled_tasks();
    }
  }
  // Must come last: previous_cycle() needs the old heartbeat before it is overwritten, and an
  // exception above should leave the old time in place.
  keep_time_of_cycle(now);
}

std::optional<clock::TimePoint> Scheduler::previous_cycle(bool first) {
  if (!first) return last_cycle_;
  // With no earlier time there is no gap to search, so nothing is reported as missed.
  if (!heartbeat_) return std::nullopt;
  Result<std::optional<clock::TimePoint>> kept = heartbeat_->read();
  if (kept) return *kept;
  logger_.warning(fmt::format(
      "The scheduler's heartbeat cannot be read ({}); listed hours that passed while the "
      "program was not running are not recorded",
      kept.reason()));
  return std::nullopt;
}

void Scheduler::tell_missed(clock::TimePoint after, clock::TimePoint before, clock::TimePoint now,
                            const std::vector<int>& hours, bool program_was_running) {
  clock::TimePoint bound = now - kMissedLookBack;
  if (after < bound) {
    logger_.warning(fmt::format(
        "The scheduler last looked at the clock at {}, more than {} days ago: only the listed "
        "hours of the last {} days are recorded as missed",
        clock::format_local(after, "%Y-%m-%d %H:%M:%S"), kMissedLookBack.count() / 24,
        kMissedLookBack.count() / 24));
    // The search looks at every quarter hour of the stretch, so a very old heartbeat would make it
    // long and flood the journal.
    after = bound;
  }
  std::vector<clock::TimePoint> missed = listed_hours_between(after, before, hours);
  if (missed.empty()) return;
  // Asked for only once something was missed, since finding the names means building the tasks.
  std::vector<std::string> kinds = scheduled_kinds();
  std::string today = clock::format_local(now, "%Y-%m-%d");
  for (clock::TimePoint at : missed) {
    std::string hour = clock::format_local(at, "%H:00");
    std::string day = clock::format_local(at, "%Y-%m-%d");
    // An hour of another day carries its date, as in "22:00 on 2025-03-04".
    if (day != today) hour += " on " + day;
    std::string reason =
        program_was_running
            ? fmt::format("the scheduler did not run at {} (no cycle from {} to {})", hour,
                          clock::format_local(after, "%Y-%m-%d %H:%M:%S"),
                          clock::format_local(now, "%Y-%m-%d %H:%M:%S"))
            : "the program was not running at " + hour;
    logger_.warning("Scheduled time missed: " + reason);
    // The label has the same form as the one enqueue_scheduled_tasks() gives, so missed and served
    // runs of an hour read alike.
    MissedHour told{at, clock::format_local(at, "scheduled %H:00"), reason, kinds};
    for (const MissedListener& listener : missed_listeners_) {
      // Caught per listener, so that one failure keeps neither the other listeners nor the later
      // hours from being told, nor the current hour from being served.
      try {
        listener(told);
      } catch (const std::exception& error) {
        logger_.error(fmt::format("Error recording a missed scheduled time: {}", error.what()));
      }
    }
  }
}

// The kinds as the tasks name themselves, so that a missed hour's runs sit
// beside the runs of the hours that were served.
std::vector<std::string> Scheduler::scheduled_kinds() {
  std::vector<std::string> kinds;
  auto add = [&kinds](const std::function<std::shared_ptr<Task>()>& make) {
    if (!make) return;
    // The task is built only to ask its name and is then dropped; it never reaches the queue.
    if (std::shared_ptr<Task> task = make()) kinds.push_back(task->name());
  };
  add(parts_.make_export_mailer_task);
  if (parts_.settings->get_bool("enable_price_export_scheduling", "settings", true))
    add(parts_.make_price_export_task);
  return kinds;
}

void Scheduler::keep_time_of_cycle(clock::TimePoint now) {
  // Kept in memory even when the file cannot be written, so gaps between cycles are still noticed
  // while the program runs.
  last_cycle_ = now;
  if (!heartbeat_) return;
  Result<void> kept = heartbeat_->write(now);
  // Logged only when writing starts to fail or works again; otherwise a full disk would add the
  // same error in every cycle.
  if (!kept && !heartbeat_failing_) {
    logger_.error(fmt::format(
        "The scheduler's heartbeat cannot be written ({}); listed hours that pass while the "
        "program is stopped may go unrecorded",
        kept.reason()));
  } else if (kept && heartbeat_failing_) {
    logger_.info("The scheduler's heartbeat is written again: " + heartbeat_->file().string());
  }
  heartbeat_failing_ = !kept;
}

void Scheduler::enqueue_scheduled_tasks() {
  clock::TimePoint started = clock::now();
  try {
    nlohmann::ordered_json tasks = nlohmann::ordered_json::object();
    // The minutes are a literal 00, so a run served late at 08:07 is still labelled "scheduled
    // 08:00".
    std::string started_by = clock::format_local(started, "scheduled %H:00");
    auto scheduled = [&started_by](std::shared_ptr<Task> task) {
      if (task) task->set_started_by(started_by);
      return task;
    };
    if (queue_.enqueue(scheduled(parts_.make_export_mailer_task()))) {
      logger_.info("ExportMailer task enqueued successfully");
      tasks["export_mailer"] = "enqueued";
    } else {
      logger_.error("Failed to enqueue ExportMailer task");
      tasks["export_mailer"] = "failed_to_enqueue";
    }
    // Asked at each scheduled hour, so a changed setting takes effect without a restart.
    if (!parts_.settings->get_bool("enable_price_export_scheduling", "settings", true)) {
      logger_.info("PriceExport scheduling disabled by configuration");
      tasks["price_export"] = "disabled";
    } else if (queue_.enqueue(scheduled(parts_.make_price_export_task()))) {
      logger_.info("PriceExport task enqueued successfully");
      tasks["price_export"] = "enqueued";
    } else {
      logger_.error("Failed to enqueue PriceExport task");
      tasks["price_export"] = "failed_to_enqueue";
    }
    {
      // The three fields change together under the lock, so get_status() never mixes two runs. The
      // status says "tasks_enqueued" even when one kind was refused; the entry for each kind tells
      // which.
      std::lock_guard lock(mutex_);
      last_run_time_ = started;
      last_run_status_ = "tasks_enqueued";
      last_run_tasks_ = tasks;
    }
    logger_.info("Scheduled tasks enqueued at " + local_time_with_micros(started, ' '));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error enqueuing scheduled tasks: {}", error.what()));
    std::lock_guard lock(mutex_);
    last_run_time_ = clock::now();
    last_run_status_ = fmt::format("error: {}", error.what());
    last_run_tasks_ = nlohmann::ordered_json{{"error", error.what()}};
  }
}

std::vector<int> Scheduler::hours() const {
  std::lock_guard lock(mutex_);
  return schedule_hours_;
}

std::optional<clock::TimePoint> Scheduler::get_next_scheduled_time() {
  std::vector<int> sorted = hours();
  if (sorted.empty()) return std::nullopt;
  std::sort(sorted.begin(), sorted.end());
  std::tm next = clock::local_fields(clock::now());
  // Finds the first hour strictly after the current one, so an hour already begun is passed over.
  // With 8 and 14 listed, 08:30 gives 14 today, and 14:30 finds none and wraps to 8 tomorrow.
  auto later = std::upper_bound(sorted.begin(), sorted.end(), next.tm_hour);
  int hour = later != sorted.end() ? *later : sorted.front();
  if (later == sorted.end()) ++next.tm_mday;  // carried across month and year ends
  // Hours read from the settings are not range-checked in this class, unlike those given to
  // update_schedule_hours().
  if (!is_hour(hour)) {
    logger_.error(
        fmt::format("Error getting next scheduled time: hour must be in 0..23, not {}", hour));
    return std::nullopt;
  }
  next.tm_hour = hour;
  next.tm_min = 0;
  next.tm_sec = 0;
  // Minus one means "not known": today's daylight-saving flag may not hold at the target time.
  next.tm_isdst = -1;
  return clock::from_local_fields(next);
}

void Scheduler::update_schedule_hours(const std::vector<int>& hours) {
  try {
    // Hours out of range are dropped and the rest kept in the order given: 8, 25, 14 is saved as
    // "8,14". If none is left, the old schedule stays.
    std::vector<int> valid;
    for (int hour : hours) {
      if (is_hour(hour)) {
        valid.push_back(hour);
      } else {
        logger_.warning(fmt::format("Invalid hour {}, must be between 0 and 23", hour));
      }
    }
    if (valid.empty()) {
      logger_.error("No valid hours provided, schedule not updated");
      return;
    }
    std::vector<int> old_hours;
    {
      std::lock_guard lock(mutex_);
      old_hours = schedule_hours_;
      schedule_hours_ = valid;
    }
    // Needed for the change to last: the next cycle replaces schedule_hours_ with what the
    // settings hold.
    parts_.settings->set("schedule_hours", fmt::format("{}", fmt::join(valid, ",")));
    logger_.info(fmt::format("Schedule hours updated from {} to: {}", hours_text(old_hours),
                             hours_text(valid)));
    if (std::optional<clock::TimePoint> next = get_next_scheduled_time()) {
      logger_.info("Next scheduled run: " + clock::format_local(*next, "%Y-%m-%d %H:%M:%S"));
    }
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error updating schedule hours: {}", error.what()));
  }
}

nlohmann::ordered_json Scheduler::get_status() {
  // Worked out before the lock is taken, because it locks the same mutex through hours().
  std::optional<clock::TimePoint> next = get_next_scheduled_time();
  std::lock_guard lock(mutex_);
  auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json status;
  status["running"] = running_;
  status["schedule_hours"] = schedule_hours_;
  status["next_scheduled_time"] =
      next ? nlohmann::ordered_json(clock::format_local(*next, "%Y-%m-%dT%H:%M:%S")) : nullptr;
  status["thread_alive"] = thread_alive_;
  status["last_run_time"] =
      last_run_time_ ? nlohmann::ordered_json(local_time_with_micros(*last_run_time_, 'T'))
                     : nullptr;
  status["last_run_status"] = or_null(last_run_status_);
  status["last_run_tasks"] = or_null(last_run_tasks_);
  status["current_config"] = {
      {"schedule_hours", schedule_hours_},
      {"auto_update_sql", parts_.settings->get_auto_update_sql()},
      {"compress_attachments", parts_.settings->get_compress_attachments()}};
  return status;
}

}  // namespace veltrin
