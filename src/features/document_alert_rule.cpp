/*
 * Turns a stream of document outcomes into failure and recovery mails. take() updates the window,
 * the two streaks and failing_; on_document() then compares failing_ with mailed_failing_ and
 * mails, holds or drops the change. A held change goes out through due(), which the caller has to
 * ask as time passes, or with a later document.
 */
#include "features/document_alert_rule.h"

#include <algorithm>

namespace veltrin {
namespace {

double spacing_seconds() {
  return std::chrono::duration<double>(DocumentAlertRule::kMailSpacing).count();
}

}  // namespace

void DocumentAlertRule::replay(const std::vector<bool>& committed) {
  for (bool outcome : committed) take(outcome);
  mailed_failing_ = failing_;
}

DocumentAlertRule::Decision DocumentAlertRule::on_document(bool committed, double at,
                                                           const std::string& reason) {
  if (!committed) last_reason_ = reason;
  bool was_failing = failing_;
  take(committed);
  if (failing_ != was_failing) since_ = at;
  Decision decision;
  if (failing_ == mailed_failing_) {
    held_until_.reset();  // back where the last mail left it: nothing to tell
    return decision;
  }
  std::optional<double>& last = last_mail(failing_);
  // Each direction has its own spacing. With a failure mail at 1000 and a recovery mail at 1500,
  // failing again at 2000 is held until 2800. A time before the last mail means the clock was set
  // back, and mails at once instead of staying silent until it catches up.
  if (!last || at >= *last + spacing_seconds() || at < *last) {
    last = at;
    mailed_failing_ = failing_;
    held_until_.reset();
    decision.mail = alert();
  } else if (failing_ != was_failing) {
    held_until_ = *last + spacing_seconds();
    decision.held_until = held_until_;
  }
  return decision;
}

std::optional<DocumentAlert> DocumentAlertRule::due(double now) {
  if (!held_until_ || now < *held_until_) return std::nullopt;
  held_until_.reset();
  if (failing_ == mailed_failing_) return std::nullopt;
  last_mail(failing_) = now;
  mailed_failing_ = failing_;
  return alert();
}

std::optional<DocumentAlert> DocumentAlertRule::held() const {
  if (!held_until_) return std::nullopt;
  return alert();
}

void DocumentAlertRule::take(bool committed) {
  window_.push_back(committed);
  if (window_.size() > static_cast<std::size_t>(kWindow)) window_.pop_front();
  failures_in_a_row_ = committed ? 0 : failures_in_a_row_ + 1;
  successes_in_a_row_ = committed ? successes_in_a_row_ + 1 : 0;
  // Leaving the failing state depends on the success streak alone; the window is not cleared and
  // counts again afterwards.
  if (failing_) {
    failing_ = successes_in_a_row_ < kSuccessesInARow;
  } else {
    failing_ = now_failing();
  }
}

bool DocumentAlertRule::now_failing() const {
  if (failures_in_a_row_ >= kFailuresInARow) return true;
  int seen = static_cast<int>(window_.size());
  // Doubling avoids rounding: 3 failures of 5 give 6 >= 5 and fail, 2 of 5 give 4 and do not.
  return seen >= kWindowMinimum && 2 * failed_in_window() >= seen;
}

int DocumentAlertRule::failed_in_window() const {
  return static_cast<int>(std::count(window_.begin(), window_.end(), false));
}

DocumentAlert DocumentAlertRule::alert() const {
  return {failing_, since_, failed_in_window(), static_cast<int>(window_.size()), last_reason_};
}

std::optional<double>& DocumentAlertRule::last_mail(bool failing) {
  return failing ? last_failure_mail_ : last_recovery_mail_;
}

}  // namespace veltrin
