#pragma once

// Mails kept to be sent again: an export mail or an alert whose sending
// failed for a reason that may pass (see MailDelivery::not_sent_for_now) waits
// here, on disk so that it survives a restart, and is sent again in the
// background after 1, 5, 15 and 60 minutes: five attempts in all, the first
// being the one that failed. A permanent refusal ends it, and so does a
// doubt: a mail that may have been sent is never sent again. The run a mail
// belongs to is told each change of its outcome. Logs under [EXPORT].

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/mail/mailer.h"
#include "core/mail/outbox_store.h"
#include "util/result.h"

namespace veltrin {

// What a run's kept mails make of it: still waiting, all sent, one given
// up, or the last one replaced by a newer export before it could be sent.
enum class RunChange { waiting, succeeded, failed, replaced };

struct OutboxEnvironment {
  std::filesystem::path folder = "outbox";
  // The transport; its settings are required and read at each attempt.
  MailEnvironment mail;
  // Before the 2nd, 3rd, ... attempt; the attempts are one more than the waits.
  std::vector<std::chrono::seconds> waits = {std::chrono::minutes(1), std::chrono::minutes(5),
                                             std::chrono::minutes(15), std::chrono::minutes(60)};
};

// How a failed mail is kept.
struct KeepAs {
  std::string key;            // a newer mail with this key replaces it; empty: none does
  std::optional<RunRef> run;  // the run it belongs to, told of its changes
  bool run_failed = false;    // the run failed for another reason already
  std::string reason;         // why the first attempt failed
};

class Outbox {
 public:
  // A run's new outcome and its reason. Called on the thread that made the
  // change, never under the outbox's lock; must not block.
  using RunListener =
      std::function<void(const RunRef& run, RunChange change, const std::string& reason)>;

  explicit Outbox(OutboxEnvironment environment);
  // Stops the thread; what waits stays on disk.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  int attempts() const { return static_cast<int>(environment_.waits.size()) + 1; }

  // Set before open().
  void set_run_listener(RunListener listener);
  // Loads what a previous run of the program left. A mail it left in the
  // middle of an attempt may have been sent: it is given up, not sent again.
  void open();
  // Sends what is due on a thread of its own from now on.
  void start();
  // Begins no attempt more; waits at most `wait` for the one under way.
  void stop(std::chrono::milliseconds wait);

  // Keeps a mail whose first attempt failed for a reason that may pass. Its
  // note, "waiting to be sent again (attempt 2 of 5)", or why it could not be
  // kept (then it is lost as before: the caller reports its failure).
  Result<std::string> keep(const ComposedMail& mail, KeepAs how);
  // A newer mail with `key` is on its way: the one waiting is dropped and its
  // run told (cancelled, unless another of its mails still waits).
  void replace(const std::string& key);
  // Gives each mail due at clock::now() its attempt, one after another, on the
  // caller's thread.
  void send_due();
  std::size_t waiting() const;
  // The runs the waiting mails belong to.
  std::vector<RunRef> waiting_runs() const;

 private:
  enum class Settled { sent, failed, replaced };

  void loop();
  // The mails of `run` still waiting, but `except`.
  std::vector<WaitingMail*> siblings(const RunRef& run, const std::string& except);
  void attempt(WaitingMail mail);
  void settle(const WaitingMail& mail, Settled how, const std::string& reason);
  void tell(const RunRef& run, RunChange change, const std::string& reason) const;
  std::string note(const WaitingMail& mail) const;
  std::optional<double> next_due() const;

  OutboxEnvironment environment_;
  const ComponentLogger& logger_;
  OutboxStore store_;
  Mailer mailer_;
  RunListener run_listener_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable attempt_ended_;
  std::vector<WaitingMail> mails_;  // oldest first
  // Mails a newer one replaced during their attempt: not tried again.
  std::set<std::string> superseded_;
  bool attempting_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace veltrin
