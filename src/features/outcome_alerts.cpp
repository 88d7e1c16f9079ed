#include "features/outcome_alerts.h"

#include <fmt/format.h>

#include <cctype>

#include "gui/translations.h"
#include "util/clock.h"

namespace veltrin {
namespace {

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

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

AlertMail alert_mail(const WorkOutcome& outcome, const Config& settings) {
  std::string what = get_text("alert_kind_" + lower_case(outcome.kind), outcome.kind);
  std::string subject =
      get_text(outcome.succeeded ? "alert_recovered" : "alert_failing") + ": " + what;
  std::string body = fmt::format("{}: {}\n{}: {}\n", get_text("alert_what"), what,
                                 get_text("alert_when"), local_time_text(outcome.at));
  if (outcome.succeeded) {
    body += get_text("alert_works_again") + "\n";
  } else {
    body += fmt::format("{}: {}\n", get_text("alert_reason"),
                        without_secrets(outcome.reason, settings));
  }
  return {subject, body};
}

}  // namespace

OutcomeAlerts::OutcomeAlerts(AlertEnvironment environment) : environment_(std::move(environment)) {
  environment_.mail.settings = environment_.settings;
  environment_.mail.logger = environment_.logger;
}

void OutcomeAlerts::on_outcome(const WorkOutcome& outcome) {
  if (!changes_state(outcome)) return;
  std::lock_guard lock(mutex_);  // so that finish() cannot slip in before the submit
  if (finished_) {
    log_unsent(outcome, false);
    return;
  }
  sender_.submit([this, outcome] { send(outcome); },
                 [this, outcome](bool started) { log_unsent(outcome, started); });
}

bool OutcomeAlerts::changes_state(const WorkOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (!working_) {
    working_.emplace();
    if (environment_.last_outcomes) *working_ = environment_.last_outcomes();
  }
  auto known = working_->find(outcome.kind);
  bool was_working = known == working_->end() || known->second;
  (*working_)[outcome.kind] = outcome.succeeded;
  return was_working != outcome.succeeded;
}

void OutcomeAlerts::send(const WorkOutcome& outcome) {
  const Config& settings = *environment_.settings;
  std::string alert_to = setting(settings, "alert_to");
  if (alert_to.empty()) return;
  AlertMail alert = alert_mail(outcome, settings);
  Mailer mailer(environment_.mail);
  MailDelivery delivery = MailDelivery::not_sent;
  Result<ComposedMail> composed = mailer.compose(alert.subject, alert.body, "", alert_to);
  Result<void> sent = composed ? mailer.transmit(*composed, &delivery) : composed.failure();
  const ComponentLogger& log = environment_.logger;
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
      log.info(fmt::format("Alert sent to {}: {}", alert_to, alert.subject));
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

void OutcomeAlerts::log_unsent(const WorkOutcome& outcome, bool started) {
  const Config& settings = *environment_.settings;
  std::string alert_to = setting(settings, "alert_to");
  if (alert_to.empty()) return;  // it would not have gone anywhere
  std::string alert = fmt::format("{} ({}, {})", alert_mail(outcome, settings).subject,
                                  outcome.kind, local_time_text(outcome.at));
  environment_.logger.warning(
      started
          ? fmt::format("Alert to {} still being sent when the program stopped: {}", alert_to,
                        alert)
          : fmt::format("Alert to {} not sent, the program stopped first: {}", alert_to, alert));
}

void OutcomeAlerts::wait_idle() { sender_.wait_idle(); }

void OutcomeAlerts::finish(std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  (void)sender_.finish(wait);
}

}  // namespace veltrin
