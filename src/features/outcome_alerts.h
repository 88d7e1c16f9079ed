#pragma once

// Alert mails: one when a kind of work starts failing (its first failure
// after a success), one when it recovers; never one per failed attempt.
// Sent to the setting alert_to through the program's mailer; absent or
// empty, no mail goes. No password, token or connect string is ever in one.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/db/without_secrets.h"
#include "core/journal/run_journal.h"
#include "core/log/logger.h"
#include "core/mail/mailer.h"
#include "core/mail/outbox.h"
#include "util/worker_pool.h"

namespace veltrin {

struct AlertEnvironment {
  // Required: alert_to and the mail settings are read at each alert.
  std::shared_ptr<Config> settings;
  ComponentLogger logger{"VELTRIN"};
  // The transport; its settings and logger are replaced by the two above.
  MailEnvironment mail;
  // Whether each kind's last work succeeded before this process began (the
  // journal's record); asked once, at the first outcome. May be empty.
  std::function<std::map<std::string, bool>()> last_outcomes;
  // Where an alert not sent for now waits to be sent again; null: it is lost.
  Outbox* outbox = nullptr;
};

class OutcomeAlerts {
 public:
  explicit OutcomeAlerts(AlertEnvironment environment);
  OutcomeAlerts(const OutcomeAlerts&) = delete;
  OutcomeAlerts& operator=(const OutcomeAlerts&) = delete;

  // How long the program's stop waits for an alert being sent.
  static constexpr std::chrono::milliseconds kStopWait = std::chrono::seconds(5);

  // The run journal's listener: any thread; never waits for a mail, which
  // goes out on the alerts' own worker.
  void on_outcome(const WorkOutcome& outcome);

  // Waits until every alert handed to the worker was sent or refused.
  void wait_idle();

  // For the program's stop: drops the alerts not yet begun and gives the one
  // being sent at most `wait`. Each alert that this leaves unsent, and each
  // that comes after, is logged by name (a warning naming its subject, kind
  // and time) instead of vanishing with the process.
  void finish(std::chrono::milliseconds wait);

 private:
  // Whether the kind's state changed; a kind never seen counts as working.
  bool changes_state(const WorkOutcome& outcome);
  void send(const WorkOutcome& outcome);
  // Logs an alert the stop leaves unsent; `started`: it was being sent.
  void log_unsent(const WorkOutcome& outcome, bool started);

  AlertEnvironment environment_;
  std::mutex mutex_;
  std::optional<std::map<std::string, bool>> working_;
  bool finished_ = false;
  WorkerPool sender_{1};
};

}  // namespace veltrin
