#pragma once

// When price documents are worth a mail: a failure mail once they keep
// failing, a recovery mail once they keep loading, never one per document;
// and of each at most one per kMailSpacing. A change inside that time is
// held and mailed when it ends, if the state still differs from the one
// last mailed. Times are seconds since 1970. Not thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace veltrin {

// One mail's content: the state it reports, since when, and the last
// `seen` documents of which `failed` failed.
struct DocumentAlert {
  bool failing = false;
  double since = 0;
  int failed = 0;
  int seen = 0;
  std::string last_reason;  // of the last failed document
};

class DocumentAlertRule {
 public:
  // Failing: this many documents in a row failed...
  static constexpr int kFailuresInARow = 3;
  // ...or at least half of the last kWindow, once kWindowMinimum are seen.
  static constexpr int kWindow = 20;
  static constexpr int kWindowMinimum = 5;
  // Recovered: this many in a row loaded.
  static constexpr int kSuccessesInARow = 10;
  // At most one failure mail, and one recovery mail, within this time.
  static constexpr std::chrono::minutes kMailSpacing{30};
  // The documents of earlier runs a start replays.
  static constexpr std::size_t kReplayed = 200;

  // What a document's outcome makes of it.
  struct Decision {
    std::optional<DocumentAlert> mail;  // to send now
    std::optional<double> held_until;   // a change just held back, mailed then if it holds
  };

  // Outcomes of earlier runs (oldest first), taken without mailing: the
  // state they leave is the one taken as mailed.
  void replay(const std::vector<bool>& committed);
  Decision on_document(bool committed, double at, const std::string& reason);
  // At `now`: the mail a held change makes once its time has come, if the
  // state still differs from the one last mailed. The hold ends then either way.
  std::optional<DocumentAlert> due(double now);
  // When the held change is due; nothing when none is held.
  std::optional<double> held_until() const { return held_until_; }
  // The mail the held change would make now; nothing when none is held.
  std::optional<DocumentAlert> held() const;

  bool failing() const { return failing_; }

 private:
  void take(bool committed);
  bool now_failing() const;
  int failed_in_window() const;
  DocumentAlert alert() const;
  std::optional<double>& last_mail(bool failing);

  std::deque<bool> window_;  // committed, oldest first, at most kWindow
  int failures_in_a_row_ = 0;
  int successes_in_a_row_ = 0;
  bool failing_ = false;
  double since_ = 0;
  bool mailed_failing_ = false;  // the state the last mail told
  std::optional<double> last_failure_mail_;
  std::optional<double> last_recovery_mail_;
  std::optional<double> held_until_;
  std::string last_reason_;
};

}  // namespace veltrin
