#pragma once

// The start-up and shutdown order of the process's background services.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/http/ip_manager.h"
#include "core/http/server.h"
#include "core/journal/run_journal.h"
#include "core/log/logger.h"
#include "core/mail/outbox.h"
#include "core/settings/config.h"
#include "core/tasks/scheduler.h"
#include "core/tasks/task_queue.h"
#include "util/instance_lock.h"

namespace veltrin {

// Where the services come from: the process-wide accessors in the program, a
// test's own instances in tests (which must outlive the Services made from them).
struct ServiceSources {
  // The settings store every service reads.
  std::function<std::shared_ptr<Config>()> settings;
  std::function<TaskQueue&()> task_queue;
  std::function<LoggerManager&()> logger_manager;
  // Absent: the program runs without the hourly scheduler.
  std::function<Scheduler&()> scheduler;
  std::function<VeltrinHTTPServer&()> http_server;
  std::function<IPManager&()> ip_manager;
  // Absent: outcomes are not kept, and documents are numbered from 1.
  std::function<RunJournal&()> journal;
  // Called by stop() once no more work ends: the alerts still waiting get
  // their last chance, and those left unsent are logged. Absent: no alerts.
  std::function<void()> finish_alerts;
  // Held while the services live, so a second copy in the same working folder
  // cannot start.
  std::filesystem::path instance_lock = "veltrin.lock";
  // The files the services replace through temporary files of their own.
  // Under the lock no other copy writes them, so a temporary file still beside
  // one was left by a killed write and is removed before any service is made.
  std::vector<std::filesystem::path> replaced_files = {"settings.ini", "ip_access.json",
                                                       "ip_access.json.backup"};
  // Absent: a mail not sent for now is not kept to be sent again.
  std::function<Outbox&()> outbox = {};
};

// Creates, starts and stops the background services in the program's fixed
// order. The main window drives it, from the main thread only. Each service
// that joins the program adds its step here, not in the window.
class Services {
 public:
  explicit Services(ServiceSources sources);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Takes the working folder's instance lock and removes the temporary files
  // that killed writes left beside the replaced files, then makes the settings store
  // (creating or completing settings.ini), the task queue (whose first record
  // opens the log), the HTTP server (not listening), the log manager, the IP
  // manager (loading or creating ip_access.json), the run journal (opened;
  // a journal that cannot be opened is logged, not raised) and the outbox
  // (loading what a previous run left), in this order, and
  // tells the HTTP server where /status finds the queue's and scheduler's
  // records and the queue, the server and the scheduler (its missed hours)
  // where outcomes go; the scheduler keeps its heartbeat beside the journal
  // ("<journal>.heartbeat"). Raises when
  // any of them fails, and "Veltrin is already running in this folder (pid N)" when
  // another copy holds the lock.
  void create();

  // Reads settings.ini again into the settings store. Raises like
  // Config::reload(), the store then keeping what it held.
  Config& reload_settings();

  // Starts the queue's worker, then the scheduler, unless they run, then hands
  // the IP manager to the HTTP server and starts the outbox's sending. A service that fails to
  // start has logged why; start-up goes on.
  void start();

  // Starts the HTTP server on its port; why it does not run (logged).
  Result<void> start_server();
  // Puts the HTTP server on `port`: at once when it runs (stopped, then
  // started on the new port), else at its next start. When the new port
  // cannot be opened the server goes back to its old one and the reason is
  // returned; a server that does not run only takes the port.
  Result<void> move_server(int port);

  // Stops taking documents (the HTTP server), then the queue and the
  // scheduler (each waiting at most its stop time-out), while the documents
  // already accepted go on loading for at most kLoadDrainWait from the start
  // of the stop; then waits for the IP record to reach its file, finishes the
  // alerts, stops the outbox (an attempt under way gets kOutboxStopWait),
  // flushes the journal and lets go of the working folder's instance lock,
  // so that another copy (the service the window took over from) can start. An error raised by one step skips the
  // steps after it and goes on to the caller.
  void stop();
  static constexpr std::chrono::seconds kLoadDrainWait{10};

  // The settings store every service reads; null before create().
  const std::shared_ptr<Config>& settings() const { return settings_; }
  TaskQueue& task_queue() const { return *task_queue_; }
  LoggerManager& logger_manager() const { return *logger_manager_; }
  // Null when the sources give no scheduler.
  Scheduler* scheduler() const { return scheduler_; }
  VeltrinHTTPServer& http_server() const { return *http_server_; }
  IPManager& ip_manager() const { return *ip_manager_; }
  // Null when the sources give no journal.
  RunJournal* journal() const { return journal_; }
  // Null when the sources give no outbox.
  Outbox* outbox() const { return outbox_; }

  // Told each later outcome of a run whose mails were kept to be sent again
  // (its kind, start, end, outcome and reason; no figures), on the outbox's
  // thread. Add before start(); must not block.
  using RunUpdated = std::function<void(const TaskRunRecord& run)>;
  void add_run_update_listener(RunUpdated listener);
  static constexpr std::chrono::seconds kOutboxStopWait{5};

  // Where GET /metrics reads how many mails wait in the outbox: the outbox's
  // own count when the sources give one and none is set here, else 0. Any
  // time; one set before create() is handed over then.
  void set_outbox_waiting(std::function<std::size_t()> count);

 private:
  void take_instance_lock();
  void open_journal();
  void open_outbox();
  void run_updated(const RunRef& run, RunChange change, const std::string& reason);

  ServiceSources sources_;
  files::InstanceLock instance_lock_;
  std::shared_ptr<Config> settings_;
  TaskQueue* task_queue_ = nullptr;
  Scheduler* scheduler_ = nullptr;
  LoggerManager* logger_manager_ = nullptr;
  VeltrinHTTPServer* http_server_ = nullptr;
  IPManager* ip_manager_ = nullptr;
  RunJournal* journal_ = nullptr;
  Outbox* outbox_ = nullptr;
  std::vector<RunUpdated> run_update_listeners_;
  std::function<std::size_t()> outbox_waiting_;  // until create()
};

}  // namespace veltrin
