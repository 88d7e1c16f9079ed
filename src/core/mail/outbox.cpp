/*
 * Keeps mails whose sending failed for the moment and tries them again in the background. keep()
 * writes a mail to the store and appends it to mails_; loop() sleeps until the earliest due time,
 * then send_due() marks a due mail in flight and hands a copy to attempt(). That either puts the
 * mail back with a later time or ends it through settle(), which removes it from memory and disk
 * and tells its run. mutex_ guards mails_, superseded_ and the two flags, and is released while a
 * mail is being sent. The calls go in the order set_run_listener(), open(), start().
 */
#include "core/mail/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "util/clock.h"

namespace veltrin {
namespace {

// Due times are wall-clock seconds while wait_for() measures elapsed time, so this cap makes the
// loop look at the clock again even when it was set forward during the sleep.
constexpr auto kLongestSleep = std::chrono::seconds(30);

std::string clock_time(double unix_seconds) {
  return clock::format_local(clock::from_unix_seconds(unix_seconds), "%H:%M:%S");
}

std::string described(const WaitingMail& mail) {
  return fmt::format("Email to {} with subject {}", mail.to, mail.subject);
}

// Called from the constructor's initialiser list, so that missing settings raise before the Mailer
// is built.
MailEnvironment checked(MailEnvironment mail) {
  if (!mail.settings) throw std::invalid_argument("The outbox needs the settings");
  return mail;
}

}  // namespace

// environment_ is declared first and so built first. The other members must read it and not the
// parameter, which has been moved from by then.
Outbox::Outbox(OutboxEnvironment environment)
    : environment_(std::move(environment)),
      logger_(environment_.mail.logger),
      store_(environment_.folder),
      mailer_(checked(environment_.mail)) {}

Outbox::~Outbox() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The lock is already released here, as loop() needs it to see stopping_ and return.
  if (thread_.joinable()) thread_.join();
}

void Outbox::set_run_listener(RunListener listener) { run_listener_ = std::move(listener); }

void Outbox::open() {
  std::vector<WaitingMail> loaded = store_.load();
  {
    std::lock_guard lock(mutex_);
    mails_ = loaded;
  }
  // Walks the separate copy without the lock, because settle() locks mutex_ itself and erases from
  // mails_.
  for (const WaitingMail& mail : loaded) {
    if (!mail.in_flight) continue;
    settle(mail, Settled::failed,
           fmt::format("was given up: the program ended during its attempt {} of {}, so it "
                       "may have been sent",
                       mail.attempts + 1, attempts()));
  }
  std::size_t left = waiting();
  if (left > 0) logger_.info(fmt::format("{} email(s) wait in the outbox to be sent again", left));
}

void Outbox::start() {
  std::lock_guard lock(mutex_);
  // A second call starts nothing, nor does one after stop(), since stopping_ is not reset.
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread(&Outbox::loop, this);
}

void Outbox::stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Ends early once send_due() clears attempting_. On a timeout idle is false and the thread is
  // not joined here.
  attempt_ended_.wait_for(lock, wait, [this] { return !attempting_; });
  bool idle = !attempting_;
  lock.unlock();
  // An attempt still under way keeps its thread; the destructor waits for it.
  if (idle && thread_.joinable()) thread_.join();
}

Result<std::string> Outbox::keep(const ComposedMail& mail, KeepAs how) {
  // Must come before the new mail enters mails_, or the mail would replace itself.
  if (!how.key.empty()) replace(how.key);
  WaitingMail waiting;
  waiting.key = how.key;
  waiting.run = how.run;
  waiting.run_failed = how.run_failed;
  // The sending that failed at the caller counts as attempt 1. With the default waits, a mail kept
  // at 12:00:00 is due at 12:01:00 as attempt 2 of 5. The waits must not be empty, as front()
  // needs an element.
  waiting.attempts = 1;
  waiting.next_attempt_at =
      clock::unix_seconds() + static_cast<double>(environment_.waits.front().count());
  waiting.last_reason = how.reason;
  waiting.from = mail.from;
  waiting.to = mail.to;
  waiting.subject = mail.subject;
  {
    // new_id() reserves nothing, so the lock is held until save() has written the files; otherwise
    // two calls could pick the same id. The mail joins mails_ after the save, so a failed write
    // leaves no entry in memory.
    std::lock_guard lock(mutex_);
    try {
      waiting.id = store_.new_id();
      store_.save(waiting, &mail.message);
    } catch (const std::exception& error) {
      std::string line = fmt::format("{} could not be kept to be sent again: {}",
                                     described(waiting), error.what());
      logger_.error(line);
      return Failure{FailureKind::local_file, line};
    }
    mails_.push_back(waiting);
  }
  // The new mail may be due before the moment loop() is sleeping towards.
  wake_.notify_all();
  logger_.warning(fmt::format("{} kept in the outbox; next attempt at {} ({} of {})",
                              described(waiting), clock_time(waiting.next_attempt_at),
                              waiting.attempts + 1, attempts()));
  return note(waiting);
}

// Copies the matches under the lock and settles them after it, since settle() locks the same
// non-recursive mutex and erases from the list walked here. An empty key would match the mails
// that have none, which is why keep() skips the call for it.
void Outbox::replace(const std::string& key) {
  std::vector<WaitingMail> replaced;
  {
    std::lock_guard lock(mutex_);
    for (const WaitingMail& mail : mails_) {
      if (mail.key != key) continue;
      if (mail.in_flight) {
        superseded_.insert(mail.id);  // its attempt goes on; it ends there
      } else {
        replaced.push_back(mail);
      }
    }
  }
  for (const WaitingMail& mail : replaced) {
    settle(mail, Settled::replaced, "was replaced by a newer export before it could be sent again");
  }
}

void Outbox::send_due() {
  for (;;) {
    WaitingMail due;
    {
      std::lock_guard lock(mutex_);
      double now = clock::unix_seconds();
      // Searched afresh in each round, because the list may change while attempt() runs unlocked.
      // The first due mail in list order is taken, not the one overdue the longest.
      auto found = std::find_if(mails_.begin(), mails_.end(), [now](const WaitingMail& mail) {
        return !mail.in_flight && mail.next_attempt_at <= now;
      });
      if (stopping_ || found == mails_.end()) return;
      // The mark is saved before the sending, so that open() can tell after a crash that an
      // attempt had begun. If it cannot be saved, the attempt still goes ahead.
      found->in_flight = true;
      attempting_ = true;
      due = *found;
      try {
        store_.save(due);
      } catch (const std::exception& error) {
        logger_.warning(fmt::format("The outbox could not note an attempt of {}: {}",
                                    described(due), error.what()));
      }
    }
    attempt(due);
    {
      std::lock_guard lock(mutex_);
      attempting_ = false;
    }
    attempt_ended_.notify_all();
  }
}

// Includes a mail in flight, which stays in mails_ until it is settled.
std::size_t Outbox::waiting() const {
  std::lock_guard lock(mutex_);
  return mails_.size();
}

// A run with two kept mails appears twice.
std::vector<RunRef> Outbox::waiting_runs() const {
  std::lock_guard lock(mutex_);
  std::vector<RunRef> runs;
  for (const WaitingMail& mail : mails_)
    if (mail.run) runs.push_back(*mail.run);
  return runs;
}

void Outbox::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    send_due();
    lock.lock();
    std::optional<double> due = next_due();
    auto sleep = std::chrono::duration<double>(kLongestSleep);
    // Zero or negative when a mail came due after send_due() looked; the sleep is then skipped.
    // Otherwise a wake-up ends the sleep early just for stopping or for a changed earliest due
    // time.
    if (due) sleep = std::min(sleep, std::chrono::duration<double>(*due - clock::unix_seconds()));
    if (sleep.count() > 0)
      wake_.wait_for(lock, sleep, [this, due] { return stopping_ || next_due() != due; });
  }
}

// The caller must hold mutex_. A mail in flight is skipped, as its due time has passed and would
// keep loop() from sleeping.
std::optional<double> Outbox::next_due() const {
  std::optional<double> earliest;
  for (const WaitingMail& mail : mails_) {
    if (mail.in_flight) continue;
    if (!earliest || mail.next_attempt_at < *earliest) earliest = mail.next_attempt_at;
  }
  return earliest;
}

void Outbox::attempt(WaitingMail mail) {
  int number = mail.attempts + 1;
  ComposedMail composed{mail.from, mail.to, mail.subject, ""};
  try {
    composed.message = store_.message(mail);
  } catch (const std::exception& error) {
    settle(mail, Settled::failed,
           fmt::format("was given up: its kept message cannot be read: {}", error.what()));
    return;
  }
  MailDelivery delivery = MailDelivery::not_sent;
  Result<void> sent = mailer_.transmit(composed, &delivery);
  // Read after the sending, since replace() may have marked the mail meanwhile. erase() tests and
  // clears the mark in one step.
  bool superseded = false;
  {
    std::lock_guard lock(mutex_);
    superseded = superseded_.erase(mail.id) > 0;
  }
  if (sent) {
    settle(mail, Settled::sent,
           fmt::format("was sent at {} on attempt {} of {}", clock_time(clock::unix_seconds()),
                       number, attempts()));
    return;
  }
  // Comes after the success check, so a superseded mail that got through still counts as sent. A
  // doubtful delivery falls through and is reported as a failure, not as replaced.
  if (superseded && delivery != MailDelivery::may_have_been_sent) {
    settle(mail, Settled::replaced, "was replaced by a newer export before it could be sent again");
    return;
  }
  if (delivery == MailDelivery::may_have_been_sent) {
    settle(mail, Settled::failed,
           fmt::format("may have been sent on attempt {} of {}, so it is not sent again: {}",
                       number, attempts(), sent.reason()));
    return;
  }
  if (delivery != MailDelivery::not_sent_for_now) {
    settle(mail, Settled::failed,
           fmt::format("was refused on attempt {} of {}: {}", number, attempts(), sent.reason()));
    return;
  }
  // With four waits attempts() is 5, so a failure on attempt 5 ends the mail. Past this check
  // number - 1 is at most 3, a valid index into the waits.
  if (number >= attempts()) {
    settle(mail, Settled::failed,
           fmt::format("was given up after {} attempts: {}", number, sent.reason()));
    return;
  }
  mail.attempts = number;
  mail.in_flight = false;
  mail.last_reason = sent.reason();
  // If attempt 2 fails at 12:01:00, waits[1] gives 5 minutes and attempt 3 is due at 12:06:00.
  mail.next_attempt_at =
      clock::unix_seconds() +
      static_cast<double>(environment_.waits[static_cast<std::size_t>(number - 1)].count());
  {
    std::lock_guard lock(mutex_);
    auto kept = std::find_if(mails_.begin(), mails_.end(),
                             [&mail](const WaitingMail& other) { return other.id == mail.id; });
    if (kept != mails_.end()) *kept = mail;
    try {
      store_.save(mail);
    } catch (const std::exception& error) {
      logger_.warning(fmt::format("The outbox could not note the next attempt of {}: {}",
                                  described(mail), error.what()));
    }
  }
  logger_.warning(fmt::format("{} not sent on attempt {} of {}; next attempt at {}",
                              described(mail), number, attempts(),
                              clock_time(mail.next_attempt_at)));
  if (mail.run && !mail.run_failed)
    tell(*mail.run, RunChange::waiting, note(mail) + ": " + mail.last_reason);
}

// The mail is erased first, so the loop over mails_ meets just the run's other mails. `mail` must
// be a copy and not an element of mails_, which the erase would destroy.
void Outbox::settle(const WaitingMail& mail, Settled how, const std::string& reason) {
  std::optional<std::string> others_note;
  bool run_failed = mail.run_failed;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(mails_, [&mail](const WaitingMail& other) { return other.id == mail.id; });
    store_.remove(mail);
    if (mail.run) {
      // Take waiting mails A and B of one run. If A is sent, the run is told it still waits, with
      // B's note, and hears of success once B is sent. If A fails, B gets run_failed and the run
      // is told of the failure; B's later end is then not told.
      for (WaitingMail& other : mails_) {
        if (other.run != mail.run) continue;
        if (!others_note) others_note = note(other) + ": " + other.last_reason;
        run_failed = run_failed || other.run_failed;
        if (how != Settled::failed || other.run_failed) continue;
        other.run_failed = true;
        try {
          store_.save(other);
        } catch (const std::exception&) {
          // Kept in memory; after a restart the run may be told once more.
        }
      }
    }
  }
  std::string line = fmt::format("{} {}", described(mail), reason);
  if (how == Settled::failed) {
    logger_.error(line);
  } else {
    logger_.info(line);
  }
  if (!mail.run || run_failed) return;
  std::string about = fmt::format("the {} mail {}", mail.subject, reason);
  // A failure is told at once even if other mails of the run still wait; a sent or replaced mail
  // gives way to their note.
  if (how == Settled::failed) {
    tell(*mail.run, RunChange::failed, about);
  } else if (others_note) {
    tell(*mail.run, RunChange::waiting, *others_note);
  } else if (how == Settled::sent) {
    tell(*mail.run, RunChange::succeeded, about);
  } else {
    tell(*mail.run, RunChange::replaced, about);
  }
}

void Outbox::tell(const RunRef& run, RunChange change, const std::string& reason) const {
  if (run_listener_) run_listener_(run, change, reason);
}

std::string Outbox::note(const WaitingMail& mail) const {
  return fmt::format("waiting to be sent again (attempt {} of {})", mail.attempts + 1, attempts());
}

}  // namespace veltrin
