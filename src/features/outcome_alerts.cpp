/*
 * Turns finished work into alert mails. An outcome first updates the remembered state under the
 * mutex, and only a change of state, or a decision of the document rule, yields an alert, which
 * goes to a one-thread worker that composes and sends it. A second thread watches the document
 * alert that the rule holds back and submits it when its time comes. Once finish() has run, alerts
 * are logged instead of queued.
 */
#include "features/outcome_alerts.h"

#include <fmt/format.h>

#include <cctype>

#include "gui/translations.h"
#include "util/clock.h"

namespace veltrin {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes outside ASCII are where char is signed.
std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An absent setting and one whose reading throws both become "", which the callers take as having
// no recipient.
std::string setting(const Config& settings, const char* key) {
  try {
    return settings.get(key).value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

struct AlertMail {
  std::string subject;
  std::string body;
};

// While nothing is held the thread looks again this often, in case the clock moved.
constexpr std::chrono::minutes kIdleLook{10};

}  // namespace

// The mail environment gets its settings and logger before the thread starts, and the thread is
// started last, since hold_loop uses the other members at once.
OutcomeAlerts::OutcomeAlerts(AlertEnvironment environment) : environment_(std::move(environment)) {
  environment_.mail.settings = environment_.settings;
  environment_.mail.logger = environment_.logger;
  holder_ = std::thread(&OutcomeAlerts::hold_loop, this);
}

OutcomeAlerts::~OutcomeAlerts() {
  {
    // The flag is set under the mutex so that hold_loop cannot check it, miss the change and then
    // sleep through the notification. The join has to come before the members that the thread uses
    // are destroyed.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  hold_changed_.notify_all();
  holder_.join();
}

void OutcomeAlerts::on_outcome(const WorkOutcome& outcome) {
  std::optional<Alert> alert;
  if (outcome.kind == kDocumentKind) {
    alert = document_alert(outcome);
  } else if (changes_state(outcome)) {
    alert = Alert{outcome.kind, outcome.succeeded, outcome.at, outcome.reason, std::nullopt};
  }
  if (!alert) return;
  std::lock_guard lock(mutex_);  // so that finish() cannot slip in before the submit
  submit(*alert);
}

// An engaged working_ marks the journal as already read, even when it gave nothing, so both
// callbacks are asked at most once. Replaying them again would count old documents twice.
void OutcomeAlerts::start_from_journal() {
  if (working_) return;
  working_.emplace();
  if (environment_.last_outcomes) *working_ = environment_.last_outcomes();
  if (environment_.document_outcomes) documents_.replay(environment_.document_outcomes());
}

// The new state is stored whether or not it differs. For a kind not seen before, a first success
// gives no alert, a failure gives one (working to failing), a second failure none, and the next
// success gives the recovery.
bool OutcomeAlerts::changes_state(const WorkOutcome& outcome) {
  std::lock_guard lock(mutex_);
  start_from_journal();
  auto known = working_->find(outcome.kind);
  bool was_working = known == working_->end() || known->second;
  (*working_)[outcome.kind] = outcome.succeeded;
  return was_working != outcome.succeeded;
}

std::optional<OutcomeAlerts::Alert> OutcomeAlerts::document_alert(const WorkOutcome& outcome) {
  DocumentAlertRule::Decision decision;
  {
    std::lock_guard lock(mutex_);
    start_from_journal();
    decision = documents_.on_document(outcome.succeeded, outcome.at, outcome.reason);
  }
  // The hold thread may be asleep until an earlier or later time, so it is woken to work out its
  // wait from the new hold.
  if (decision.held_until) {
    hold_changed_.notify_all();
    std::string alert_to = setting(*environment_.settings, "alert_to");
    if (!alert_to.empty()) {
      environment_.logger.info(fmt::format(
          "Alert to {} on price documents held until {}: at most one {} mail every {} minutes",
          alert_to, local_time_text(*decision.held_until),
          documents_.failing() ? "failure" : "recovery", DocumentAlertRule::kMailSpacing.count()));
    }
  }
  if (!decision.mail) return std::nullopt;
  return alert_of(*decision.mail);
}

OutcomeAlerts::Alert OutcomeAlerts::alert_of(const DocumentAlert& documents) {
  return {kDocumentKind, !documents.failing, documents.since, documents.last_reason, documents};
}

// The rule is asked again under the lock, because hold_loop lets go of the mutex before calling
// this and the hold may have changed in between. If nothing is due any more, nothing is submitted.
void OutcomeAlerts::send_due() {
  std::lock_guard lock(mutex_);
  std::optional<DocumentAlert> due = documents_.due(clock::unix_seconds());
  if (due) submit(alert_of(*due));
}

void OutcomeAlerts::submit(const Alert& alert) {
  if (finished_) {
    log_unsent(alert, false);
    return;
  }
  // The alert is captured by value because the job runs after this call has returned. The second
  // callback is for an alert the stop leaves unsent, with `started` telling whether sending had
  // begun.
  sender_.submit([this, alert] { send(alert); },
                 [this, alert](bool started) { log_unsent(alert, started); });
}

namespace {

// Builds the mail for send() and also the subject that log_unsent() names, so both word an alert
// alike. A kind such as EXPORT is looked up as alert_kind_export. The reason of a failure passes
// through without_secrets before it enters the body.
AlertMail alert_mail(const std::string& kind, bool succeeded, double at, const std::string& reason,
                     const std::optional<DocumentAlert>& documents, const Config& settings) {
  std::string what = get_text("alert_kind_" + lower_case(kind), kind);
  std::string subject = get_text(succeeded ? "alert_recovered" : "alert_failing") + ": " + what;
  std::string body = fmt::format("{}: {}\n{}: {}\n", get_text("alert_what"), what,
                                 get_text("alert_when"), local_time_text(at));
  if (documents) {
    body += fmt::format("{}: {} {} {}\n", get_text("alert_documents_failed"), documents->failed,
                        get_text("alert_of_last"), documents->seen);
  }
  if (succeeded) {
    body += get_text("alert_works_again") + "\n";
  } else {
    body += fmt::format("{}: {}\n", get_text("alert_reason"), without_secrets(reason, settings));
  }
  return {subject, body};
}

}  // namespace

void OutcomeAlerts::send(const Alert& alert) {
  const Config& settings = *environment_.settings;
  std::string alert_to = setting(settings, "alert_to");
  if (alert_to.empty()) return;
  AlertMail mail =
      alert_mail(alert.kind, alert.succeeded, alert.at, alert.reason, alert.documents, settings);
  Mailer mailer(environment_.mail);
  // Starts as not_sent so that a mail that cannot even be composed, and so never reaches transmit,
  // is reported as an error below.
  MailDelivery delivery = MailDelivery::not_sent;
  Result<ComposedMail> composed = mailer.compose(mail.subject, mail.body, "", alert_to);
  Result<void> sent = composed ? mailer.transmit(*composed, &delivery) : composed.failure();
  const ComponentLogger& log = environment_.logger;
  // Only transmit can set not_sent_for_now, so `composed` holds a mail here. If the outbox cannot
  // keep it, control falls through to the switch and the alert is logged as not sent.
  if (delivery == MailDelivery::not_sent_for_now && environment_.outbox) {
    Result<std::string> kept =
        environment_.outbox->keep(*composed, KeepAs{"", {}, false, sent.reason()});
    if (kept) {
      log.warning(
          fmt::format("Alert to {} not sent for now, {}: {}", alert_to, *kept, sent.reason()));
      return;
    }
  }
  switch (delivery) {
    case MailDelivery::sent:
      log.info(fmt::format("Alert sent to {}: {}", alert_to, mail.subject));
      break;
    case MailDelivery::may_have_been_sent:
      log.warning(fmt::format("Alert to {} may have been sent: {}", alert_to, sent.reason()));
      break;
    case MailDelivery::not_sent:
    case MailDelivery::not_sent_for_now:
      log.error(fmt::format("Alert to {} not sent: {}", alert_to, sent.reason()));
      break;
  }
}

void OutcomeAlerts::log_unsent(const Alert& alert, bool started) {
  const Config& settings = *environment_.settings;
  std::string alert_to = setting(settings, "alert_to");
  if (alert_to.empty()) return;  // it would not have gone anywhere
  std::string subject =
      alert_mail(alert.kind, alert.succeeded, alert.at, alert.reason, alert.documents, settings)
          .subject;
  std::string named = fmt::format("{} ({}, {})", subject, alert.kind, local_time_text(alert.at));
  environment_.logger.warning(
      started
          ? fmt::format("Alert to {} still being sent when the program stopped: {}", alert_to,
                        named)
          : fmt::format("Alert to {} not sent, the program stopped first: {}", alert_to, named));
}

// Sends the held document alert at its time; woken early when the hold changes.
void OutcomeAlerts::hold_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !finished_) {
    std::optional<double> due = documents_.held_until();
    double now = clock::unix_seconds();
    if (due && *due <= now) {
      // send_due() takes the same mutex, which is not recursive, so it must be released around the
      // call. The loop then starts over with fresh values, as the hold may have changed meanwhile.
      lock.unlock();
      send_due();
      lock.lock();
      continue;
    }
    std::chrono::duration<double> wait = kIdleLook;
    // A hold due in 90 seconds is waited for 90 seconds; one due in 25 minutes is looked at again
    // after 10, so a clock set forward is noticed by then.
    if (due) wait = std::min(wait, std::chrono::duration<double>(*due - now));
    hold_changed_.wait_for(lock, wait, [this, due] {
      return stopping_ || finished_ || documents_.held_until() != due;
    });
  }
}

void OutcomeAlerts::wait_idle() { sender_.wait_idle(); }

void OutcomeAlerts::finish(std::chrono::milliseconds wait) {
  {
    // Setting the flag and logging the held alert under one lock means a later submit() sees
    // finished_ and only logs. The wait for the worker comes after the lock is released, so that
    // on_outcome() callers are not blocked for its length.
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (std::optional<DocumentAlert> held = documents_.held()) log_unsent(alert_of(*held), false);
  }
  hold_changed_.notify_all();
  (void)sender_.finish(wait);
}

}  // namespace veltrin
