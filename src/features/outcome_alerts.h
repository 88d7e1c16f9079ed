#pragma once

// Alert mails. A task kind gets one when it starts failing (its first
// failure after a success) and one when it recovers, never one per failed
// attempt. Price documents go by DocumentAlertRule: a mail once they keep
// failing or keep loading, with how many of the last ones failed, at most one
// of each sort per half hour. Sent to the setting alert_to through the
// program's mailer; absent or empty, no mail goes. No password, token or
// connect string is ever in one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/without_secrets.h"
#include "core/journal/run_journal.h"
#include "core/log/logger.h"
#include "core/mail/mailer.h"
#include "core/mail/outbox.h"
#include "features/document_alert_rule.h"
#include "util/worker_pool.h"

namespace veltrin {

struct AlertEnvironment {
  // Required: alert_to and the mail settings are read at each alert.
  std::shared_ptr<Config> settings;
  ComponentLogger logger{"VELTRIN"};
  // The transport; its settings and logger are replaced by the two above.
  MailEnvironment mail;
  // What this process begins from, asked once, at the first outcome; each may
  // be empty. Whether each task kind's last run succeeded (the journal's
  // record)...
  std::function<std::map<std::string, bool>()> last_outcomes;
  // ...and whether each of the last documents was committed, oldest first
  // (the journal's document_outcomes(DocumentAlertRule::kReplayed)).
  std::function<std::vector<bool>()> document_outcomes;
  // Where an alert not sent for now waits to be sent again; null: it is lost.
  Outbox* outbox = nullptr;
};

class OutcomeAlerts {
 public:
  // Starts the thread that sends a held document alert at its time.
  explicit OutcomeAlerts(AlertEnvironment environment);
  ~OutcomeAlerts();
  OutcomeAlerts(const OutcomeAlerts&) = delete;
  OutcomeAlerts& operator=(const OutcomeAlerts&) = delete;

  // How long the program's stop waits for an alert being sent.
  static constexpr std::chrono::milliseconds kStopWait = std::chrono::seconds(5);

  // The run journal's listener: any thread; never waits for a mail, which
  // goes out on the alerts' own worker.
  void on_outcome(const WorkOutcome& outcome);

  // Hands the held document alert to the worker once its time has come by
  // the clock (the alerts' thread does this at that time by itself).
  void send_due();

  // Waits until every alert handed to the worker was sent or refused.
  void wait_idle();

  // For the program's stop: drops the alerts not yet begun and gives the one
  // being sent at most `wait`. Each alert that this leaves unsent (a held
  // one included), and each that comes after, is logged by name (a warning
  // naming its subject, kind and time) instead of vanishing with the process.
  void finish(std::chrono::milliseconds wait);

 private:
  // One mail's matter; `documents` for price documents.
  struct Alert {
    std::string kind;
    bool succeeded = false;
    double at = 0;
    std::string reason;
    std::optional<DocumentAlert> documents;
  };

  // Under mutex_: reads what the journal knew before the first outcome.
  void start_from_journal();
  // Whether the kind's state changed; a kind never seen counts as working.
  bool changes_state(const WorkOutcome& outcome);
  std::optional<Alert> document_alert(const WorkOutcome& outcome);
  static Alert alert_of(const DocumentAlert& documents);
  // Under mutex_.
  void submit(const Alert& alert);
  void send(const Alert& alert);
  // Logs an alert the stop leaves unsent; `started`: it was being sent.
  void log_unsent(const Alert& alert, bool started);
  void hold_loop();

  AlertEnvironment environment_;
  std::mutex mutex_;
  std::optional<std::map<std::string, bool>> working_;
  DocumentAlertRule documents_;
  bool finished_ = false;
  bool stopping_ = false;
  std::condition_variable hold_changed_;
  WorkerPool sender_{1};
  std::thread holder_;
};

}  // namespace veltrin
