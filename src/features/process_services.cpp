/*
 * Builds the program's shared services on demand and hands them out as a set of functions. Each
 * accessor keeps its instance in a function-local static, so the first caller builds it and later
 * callers, on whichever thread, get the same object. Building one can build others: the scheduler
 * brings up the task queue, and the alerts bring up the outbox.
 */
#include "features/process_services.h"

#include "features/outcome_alerts.h"
#include "features/tasks.h"
#include "features/veltrin_logic.h"

namespace veltrin {
namespace {

// Each made on its first call and never destroyed: worker threads may still
// use them while the process ends.

Outbox& process_outbox() {
  static Outbox* outbox = [] {
    OutboxEnvironment environment;
    environment.mail.settings = get_config();
    return new Outbox(std::move(environment));
  }();
  return *outbox;
}

TaskQueue& process_task_queue() {
  static TaskQueue* queue = new TaskQueue(get_queue_logger());
  return *queue;
}

Scheduler& process_scheduler() {
  static Scheduler* scheduler = [] {
    SchedulerParts parts;
    parts.settings = get_config();
    // These are factories: get_config() and process_outbox() are called when a task is made, not
    // while the parts are filled in.
    parts.make_export_mailer_task = [] {
      return create_export_mailer_task(get_config(), &process_outbox());
    };
    parts.make_price_export_task = [] { return create_price_export_task(get_config()); };
    return new Scheduler(process_task_queue(), std::move(parts));
  }();
  return *scheduler;
}

VeltrinHTTPServer& process_http_server() {
  static VeltrinHTTPServer* server = [] {
    HttpServerParts parts;
    parts.config = get_config();
    parts.loading = price_loading();
    return new VeltrinHTTPServer(std::nullopt, 5, std::move(parts));
  }();
  return *server;
}

IPManager& process_ip_manager() {
  static IPManager* manager = new IPManager("ip_access.json", get_config());
  return *manager;
}

// Declared early because the alerts and the journal refer to each other. Both references sit
// inside lambdas that run later. If both initialisers called the other accessor directly, a
// static's initialisation would re-enter itself, which is undefined behaviour.
RunJournal& process_journal();

OutcomeAlerts& process_alerts() {
  static OutcomeAlerts* alerts = [] {
    AlertEnvironment environment;
    environment.settings = get_config();
    environment.last_outcomes = [] { return process_journal().last_outcomes(); };
    environment.document_outcomes = [] {
      return process_journal().document_outcomes(DocumentAlertRule::kReplayed);
    };
    environment.outbox = &process_outbox();
    return new OutcomeAlerts(std::move(environment));
  }();
  return *alerts;
}

RunJournal& process_journal() {
  static RunJournal* journal = [] {
    auto* made = new RunJournal("journal.db");
    made->set_outcome_listener(
        [](const WorkOutcome& outcome) { process_alerts().on_outcome(outcome); });
    return made;
  }();
  return *journal;
}

}  // namespace

// Filling in the sources builds nothing; a service comes into being when its function is first
// called. Calling finish_alerts therefore builds the alerts if nothing has used them before.
ServiceSources process_wide_services() {
  return {.settings = [] { return get_config(); },
          .task_queue = []() -> TaskQueue& { return process_task_queue(); },
          .logger_manager = []() -> LoggerManager& { return get_logger_manager(); },
          .scheduler = []() -> Scheduler& { return process_scheduler(); },
          .http_server = []() -> VeltrinHTTPServer& { return process_http_server(); },
          .ip_manager = []() -> IPManager& { return process_ip_manager(); },
          .journal = []() -> RunJournal& { return process_journal(); },
          .finish_alerts = [] { process_alerts().finish(OutcomeAlerts::kStopWait); },
          .outbox = []() -> Outbox& { return process_outbox(); }};
}

}  // namespace veltrin
