/*
 * Brings the process's background services up, links them to one another and takes them down
 * again. create() fetches each service from the sources as a plain pointer and installs callbacks,
 * so finished tasks, missed hours and later mail outcomes flow into the journal, and the HTTP
 * server can read status and counts. Because those pointers are null until create() has run, it
 * must precede start(), move_server() and stop(). Journal and outbox are optional, and the
 * scheduler too, so each use of them is guarded.
 */
#include "core/services.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/task_run_record.h"
#include "util/clock.h"
#include "util/files.h"

namespace veltrin {
namespace {

constexpr auto kJournalFlushWait = std::chrono::seconds(2);

}  // namespace

Services::Services(ServiceSources sources) : sources_(std::move(sources)) {}

void Services::create() {
  take_instance_lock();
  for (const std::filesystem::path& file : sources_.replaced_files)
    files::remove_stale_temporaries(file);
  settings_ = sources_.settings();
  task_queue_ = &sources_.task_queue();
  if (sources_.scheduler) scheduler_ = &sources_.scheduler();
  http_server_ = &sources_.http_server();
  logger_manager_ = &sources_.logger_manager();
  ip_manager_ = &sources_.ip_manager();
  StatusSources status;
  status.queue_status = [queue = task_queue_] { return queue->get_status(); };
  if (scheduler_)
    status.scheduler_status = [scheduler = scheduler_] { return scheduler->get_status(); };
  http_server_->set_status_sources(std::move(status));
  // The journal comes after the HTTP server, whose metrics it is given, and before the outbox,
  // which reports the runs it still holds to the journal.
  if (sources_.journal) open_journal();
  if (sources_.outbox) open_outbox();
  // A count set before create() takes precedence over the outbox's own.
  if (!outbox_waiting_ && outbox_)
    outbox_waiting_ = [outbox = outbox_] { return outbox->waiting(); };
  if (outbox_waiting_) http_server_->metrics().set_outbox_waiting(std::move(outbox_waiting_));
}

void Services::open_outbox() {
  outbox_ = &sources_.outbox();
  // The listener captures this object, so it must not be called once the Services is gone. It is
  // installed before open(), so no change reported from then on is missed.
  outbox_->set_run_listener([this](const RunRef& run, RunChange change, const std::string& reason) {
    run_updated(run, change, reason);
  });
  outbox_->open();
  if (!journal_) return;
  std::vector<std::pair<std::string, double>> kept;
  for (const RunRef& run : outbox_->waiting_runs()) kept.emplace_back(run.kind, run.started_at);
  journal_->close_waiting_runs(std::move(kept));
}

void Services::add_run_update_listener(RunUpdated listener) {
  run_update_listeners_.push_back(std::move(listener));
}

// Kind and start time together identify the run in the journal. The end time is the moment of this
// change, not when the task itself finished. The journal is updated before the listeners are told.
void Services::run_updated(const RunRef& run, RunChange change, const std::string& reason) {
  TaskRunRecord record;
  record.kind = run.kind;
  record.started_at = run.started_at;
  record.ended_at = clock::unix_seconds();
  record.reason = reason;
  switch (change) {
    case RunChange::waiting:
      record.outcome = kRunWaiting;
      break;
    case RunChange::succeeded:
      record.outcome = kRunSucceeded;
      break;
    case RunChange::failed:
      record.outcome = kRunFailed;
      break;
    case RunChange::replaced:
      record.outcome = kRunReplaced;
      break;
  }
  if (journal_) journal_->update_task_run(run.kind, run.started_at, record.outcome, reason);
  for (const RunUpdated& listener : run_update_listeners_) listener(record);
}

void Services::set_outbox_waiting(std::function<std::size_t()> count) {
  // The server pointer is set in create(), so a null one means the count must be kept until then.
  if (http_server_) {
    http_server_->metrics().set_outbox_waiting(std::move(count));
  } else {
    outbox_waiting_ = std::move(count);
  }
}

void Services::open_journal() {
  journal_ = &sources_.journal();
  journal_->set_metrics(&http_server_->metrics());
  journal_->open();
  task_queue_->add_started_listener([journal = journal_](const Task& task) {
    journal->task_run_started(task_run_started(task));
  });
  task_queue_->add_finished_listener([journal = journal_](const Task& task, TaskEnd end) {
    journal->record_task_run(task_run_record(task, end));
  });
  http_server_->set_journal(journal_);
  if (!scheduler_) return;
  // A copy of the path, since concat() changes it in place; it adds the suffix with no separator,
  // so "runs.db" becomes "runs.db.heartbeat".
  std::filesystem::path heartbeat = journal_->path();
  scheduler_->keep_heartbeat(heartbeat.concat(".heartbeat"));
  scheduler_->add_missed_listener([journal = journal_](const MissedHour& missed) {
    for (TaskRunRecord& run : missed_runs(missed)) journal->record_task_run(std::move(run));
  });
}

void Services::take_instance_lock() {
  if (instance_lock_.try_lock(sources_.instance_lock)) return;
  std::optional<long> holder = files::InstanceLock::holder_pid(sources_.instance_lock);
  throw std::runtime_error(fmt::format("Veltrin is already running in this folder (pid {})",
                                       holder ? std::to_string(*holder) : "unknown"));
}

Config& Services::reload_settings() {
  settings_->reload();
  return *settings_;
}

void Services::start() {
  if (!task_queue_->is_running()) task_queue_->start();
  if (scheduler_ && !scheduler_->is_running()) scheduler_->start();
  http_server_->set_ip_manager(ip_manager_);
  if (outbox_) outbox_->start();
}

Result<void> Services::start_server() { return http_server_->start(); }

Result<void> Services::move_server(int port) {
  int old_port = http_server_->port();
  if (!http_server_->is_running()) {
    http_server_->set_port(port);
    return {};
  }
  if (port == old_port) return {};
  if (Result<void> stopped = http_server_->stop(); !stopped) return stopped;
  http_server_->set_port(port);
  Result<void> moved = http_server_->start();
  if (moved) return {};
  // Reached only when the new port failed. If the old port opens again, the caller still gets the
  // first failure although the server is running; if not, the message joins both reasons.
  http_server_->set_port(old_port);
  if (Result<void> back = http_server_->start(); !back)
    return Failure{back.kind(), moved.reason() + "; the old port " + std::to_string(old_port) +
                                    " could not be opened again either: " + back.reason()};
  return moved;
}

void Services::stop() {
  // The deadline is fixed before anything stops, so time spent stopping counts against it: after 4
  // seconds the loads get 6 more, and after 12 the negative remainder is raised to 0.
  auto drained_by = std::chrono::steady_clock::now() + kLoadDrainWait;
  (void)http_server_->stop();  // a failure is logged; the loads are still awaited
  // A task still running is logged by the queue; the stop goes on without it.
  (void)task_queue_->shut_down();
  if (scheduler_) scheduler_->stop();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      drained_by - std::chrono::steady_clock::now());
  http_server_->finish_loads(std::max(left, std::chrono::milliseconds(0)));
  ip_manager_->wait_until_saved();
  if (sources_.finish_alerts) sources_.finish_alerts();
  // The outbox stops before the journal is flushed because its run changes are written there.
  if (outbox_) outbox_->stop(kOutboxStopWait);
  if (journal_) journal_->flush(kJournalFlushWait);
  instance_lock_.release();
}

}  // namespace veltrin
