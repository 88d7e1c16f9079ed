/*
 * Lets any thread record work without waiting for the disk: each record becomes a function put in
 * a queue, and one writer thread runs the whole queue against the JournalFile in a single
 * transaction. A failed batch goes back to the front of the queue and is tried again. Places in
 * the queue and the count of stored records tell a waiting caller when its own record is on disk.
 * mutex_ guards the queue and its counters, file_mutex_ the open file; numbers and refusals have
 * locks of their own, and file_mutex_ is taken before numbering_mutex_ where both are held.
 * Nothing is written until open() has started the writer.
 */
#include "core/journal/run_journal.h"

#include <fmt/format.h>

#include "core/journal/journal_file.h"
#include "util/clock.h"

namespace veltrin {
namespace {

constexpr double kSecondsPerDay = 24 * 60 * 60;
// Least time between two error lines about failing writes.
constexpr auto kFailureLogInterval = std::chrono::minutes(1);
// Bounds how long a read that waits for the writer is held up.
constexpr auto kReadWait = std::chrono::seconds(1);
constexpr auto kGatherFor = std::chrono::milliseconds(20);

// The keeping time in seconds, to be subtracted from a unix time.
double keep_seconds() { return std::chrono::duration<double>(RunJournal::kKeepFor).count(); }

}  // namespace

// path_ has to be initialised before numbers_, whose file name is derived from it: "x.db" gives
// "x.db.numbers". concat() changes the path it is called on, hence the copy.
RunJournal::RunJournal(std::filesystem::path file, ComponentLogger logger)
    : path_(std::move(file)),
      logger_(std::move(logger)),
      numbers_(std::filesystem::path(path_).concat(".numbers")) {}

// Folded refusals are handed over before stopping_ is set, so the writer still finds them. It ends
// only once the queue is empty or a write fails, and join() waits for that.
RunJournal::~RunJournal() {
  std::vector<RefusedRequestRecord> folded;
  {
    std::lock_guard refusals_lock(refusals_mutex_);
    folded = refusals_.close_all();
  }
  hand_over_refused(std::move(folded));
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// No lock guards the listener, so it has to be set before other threads record outcomes.
void RunJournal::set_outcome_listener(OutcomeListener listener) {
  outcome_listener_ = std::move(listener);
}

void RunJournal::open() {
  if (writer_.joinable()) return;  // a second start-up over the same journal
  if (std::optional<std::string> cause = open_file()) {
    // Counts as a logged failure, so the writer's first failed attempts do not repeat the message
    // within the minute.
    last_failure_logged_ = std::chrono::steady_clock::now();
    logger_.error(
        fmt::format("The run journal cannot be opened; its records wait until it can: {}", *cause));
  }
  // Stays 0 when the file could not be opened or read.
  std::uint64_t journal_last = 0;
  {
    std::lock_guard file_lock(file_mutex_);
    if (file_) {
      try {
        journal_last = file_->last_document_number();
        // Has to run before the writer starts: records already handed over are still in the queue,
        // so only rows of an earlier run are closed. An error here is logged and start-up goes on.
        std::int64_t closed = file_->close_interrupted(kInterruptedReason);
        if (closed > 0) {
          logger_.warning(fmt::format(
              "{} price documents and task runs of an earlier run had no outcome; recorded as "
              "interrupted",
              closed));
        }
      } catch (const std::exception& error) {
        logger_.error(fmt::format("Error reading the run journal: {}", error.what()));
      }
    }
  }
  {
    std::lock_guard numbering_lock(numbering_mutex_);
    if (std::optional<std::string> unread = numbers_.start(journal_last)) {
      logger_.error(fmt::format(
          "The document numbers kept beside the run journal cannot be read ({}); numbers go "
          "on from the journal's own",
          *unread));
    }
  }
  // Before the thread starts, because next_prune_ has no lock and belongs to the writer from then
  // on.
  prune_if_due();
  writer_ = std::thread(&RunJournal::writer_loop, this);
}

// Opens the file at the journal's name, when none is open; the cause when it
// cannot be opened.
std::optional<std::string> RunJournal::open_file() {
  std::lock_guard file_lock(file_mutex_);
  if (file_) return std::nullopt;
  try {
    auto file = std::make_unique<JournalFile>(path_);
    if (file->moved_aside()) {
      logger_.warning(
          fmt::format("The run journal {} was damaged; moved it to {} and started a "
                      "new one",
                      path_.string(), file->moved_aside()->string()));
    }
    // Remembered for file_still_there(), which compares it with what is at the name later.
    identity_ = files::identity_of(path_);
    // Read before file_ is set, so a file that fails here is not kept open.
    std::uint64_t last = file->last_document_number();
    file_ = std::move(file);
    std::lock_guard numbering_lock(numbering_mutex_);
    // The opened file may hold higher numbers than those given so far; skipping past them keeps a
    // new document from overwriting an old record.
    numbers_.skip_past(last);
    return std::nullopt;
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Metrics and listener hear of the run before it is queued, so they learn of it even when the
// journal is behind and drops the record.
void RunJournal::record_task_run(TaskRunRecord run) {
  // A run still waiting is counted once it has its final outcome.
  if (metrics_ && run.outcome != kRunWaiting)
    metrics_->task_run_ended(run.kind, run.outcome, run.outcome == kRunSucceeded, run.ended_at);
  // Cancelled and waiting runs are neither success nor failure to the listener; every other
  // outcome but succeeded is told as a failure.
  if (run.outcome != kRunCancelled && run.outcome != kRunWaiting) {
    tell({run.kind, run.outcome == kRunSucceeded, run.ended_at, run.reason});
  }
  hand_over([run = std::move(run)](JournalFile& file) { file.store_task_run(run); });
}

// The listener hears only of succeeded or failed; another final outcome, such as replaced, reaches
// just the metrics.
void RunJournal::update_task_run(const std::string& kind, double started_at,
                                 const std::string& outcome, const std::string& reason) {
  if (outcome == kRunSucceeded || outcome == kRunFailed)
    tell({kind, outcome == kRunSucceeded, clock::unix_seconds(), reason});
  if (metrics_ && outcome != kRunWaiting)
    metrics_->task_run_ended(kind, outcome, outcome == kRunSucceeded, clock::unix_seconds());
  // Captured by copy, since the function runs later on the writer thread, when the caller's
  // strings may be gone.
  hand_over([kind, started_at, outcome, reason](JournalFile& file) {
    file.update_task_run(kind, started_at, outcome, reason);
  });
}

// Runs at its place in the queue, so it sees the records handed over before it. Using `this` there
// is sound because the destructor joins the writer.
void RunJournal::close_waiting_runs(std::vector<std::pair<std::string, double>> kept) {
  hand_over([kept = std::move(kept), this](JournalFile& file) {
    if (std::int64_t closed = file.close_waiting(kept, kWaitingLostReason); closed > 0)
      logger_.warning(
          fmt::format("{} run(s) waiting for kept mails that are no longer kept: "
                      "marked interrupted",
                      closed));
  });
}

// Stores the running row that record_task_run() later completes through the same kind and start;
// neither metrics nor listener are told.
void RunJournal::task_run_started(TaskRunRecord run) {
  hand_over([run = std::move(run)](JournalFile& file) { file.store_task_run(run); });
}

// Gives the document its number and waits a bounded time for its record. The number is returned in
// any case; untold_because stays empty only when the number was kept and the record is stored.
DocumentNumber RunJournal::document_received(const std::string& sender, std::int64_t entries) {
  DocumentRecord document;
  document.received_at = clock::unix_seconds();
  document.sender = sender;
  document.entries = entries;
  DocumentNumbers::Number number;
  {
    std::lock_guard numbering_lock(numbering_mutex_);
    number = numbers_.next();
    document.number = number.value;
    // Kept so that document_finished() can write the whole record again, with sender and receipt
    // time.
    open_documents_[number.value] = document;
  }
  std::uint64_t failures_before = 0;
  std::optional<std::string> failing;
  {
    // Read before the record is handed over; a failure between the two would otherwise go
    // unnoticed by the wait.
    std::lock_guard lock(mutex_);
    failures_before = failed_writes_;
    failing = failing_;
  }
  DocumentNumber answer{number.value, std::nullopt};
  std::optional<std::uint64_t> place =
      hand_over([document](JournalFile& file) { file.store_document(document); }, true);
  // With writes already failing there is no wait, as the writer pauses before its next attempt.
  if (number.not_kept_because) {
    answer.untold_because = "its number cannot be kept on disk: " + *number.not_kept_because;
  } else if (!place) {
    answer.untold_because = "the run journal is too far behind to record it";
  } else if (failing) {
    answer.untold_because = "the run journal cannot be written: " + *failing;
  } else {
    answer.untold_because = wait_until_stored(*place, failures_before);
  }
  return answer;
}

// Nothing once the record at `place` is stored; otherwise why not.
std::optional<std::string> RunJournal::wait_until_stored(std::uint64_t place,
                                                         std::uint64_t failures_before) {
  std::unique_lock lock(mutex_);
  // Ends early when any write fails after `failures_before` was taken, or when the writer has
  // ended. With place 12 and stored_ at 9, a stored batch of 3 brings it to 12 and ends the wait.
  bool ended = written_.wait_for(lock, kRecordWait, [&] {
    return stored_ >= place || failed_writes_ != failures_before || writer_ended_;
  });
  // Looked at first, so a stored record counts as stored whatever else ended the wait.
  if (stored_ >= place) return std::nullopt;
  if (ended && failing_) return "the run journal cannot be written: " + *failing_;
  return fmt::format("the run journal did not record it within {} s", kRecordWait.count());
}

void RunJournal::document_finished(std::uint64_t number, const Result<void>& loaded,
                                   std::optional<double> seconds_to_commit) {
  // The listener gets the reason with the document's number in front; the record keeps it plain,
  // having the number in its own column.
  std::string reason = loaded ? std::string() : loaded.reason();
  tell({kDocumentKind, loaded.ok(), clock::unix_seconds(),
        loaded ? std::string() : fmt::format("price document {}: {}", number, reason)});
  DocumentRecord document;
  {
    std::lock_guard numbering_lock(numbering_mutex_);
    auto open = open_documents_.find(number);
    if (open != open_documents_.end()) {
      document = std::move(open->second);
      // Erased at the finish, so the map holds only documents still under way.
      open_documents_.erase(open);
    } else {
      // A number that is not open still gets a record, with now as its receipt and no sender.
      document.number = number;
      document.received_at = clock::unix_seconds();
    }
  }
  document.outcome = loaded ? kDocumentCommitted : kDocumentFailed;
  document.reason = reason;
  document.seconds_to_commit = loaded ? seconds_to_commit : std::nullopt;
  hand_over([document = std::move(document)](JournalFile& file) { file.store_document(document); });
}

void RunJournal::request_refused(const std::string& sender, unsigned status,
                                 const std::string& reason) {
  std::vector<RefusedRequestRecord> records;
  {
    std::lock_guard refusals_lock(refusals_mutex_);
    records = refusals_.refused(sender, status, reason, clock::unix_seconds());
  }
  // Handed over after refusals_mutex_ is released, so that lock is never held together with
  // mutex_.
  hand_over_refused(std::move(records));
}

void RunJournal::hand_over_refused(std::vector<RefusedRequestRecord> records) {
  for (RefusedRequestRecord& record : records) {
    hand_over(
        [record = std::move(record)](JournalFile& file) { file.store_refused_request(record); });
  }
}

// The writer calls this in each round and some readers before they look, so a count is recorded
// even if its sender never comes back.
void RunJournal::close_refusals_due() {
  std::vector<RefusedRequestRecord> records;
  {
    std::lock_guard refusals_lock(refusals_mutex_);
    records = refusals_.closing(clock::unix_seconds());
  }
  hand_over_refused(std::move(records));
}

// Runs on the caller's thread with none of the journal's locks held; an exception from the
// listener is logged and the record is still handed over.
void RunJournal::tell(const WorkOutcome& outcome) {
  if (!outcome_listener_) return;
  try {
    outcome_listener_(outcome);
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error reporting an outcome of {}: {}", outcome.kind, error.what()));
  }
}

// Returns the record's place, a running count that stored_ reaches once the record is on disk, or
// nothing when the queue is full. Dropped records take no place; otherwise stored_ could never
// catch up.
std::optional<std::uint64_t> RunJournal::hand_over(Write write, bool urgent) {
  std::size_t dropped = 0;
  bool first = false;
  std::optional<std::uint64_t> place;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMaxWaiting) {
      // Only the first drop is logged; the writer sets the count back to 0 when it takes the
      // queue.
      dropped = ++dropped_;
    } else {
      // An urgent record wakes the writer even with others waiting, to cut its gathering short.
      first = waiting_.empty() || (urgent && !urgent_);
      urgent_ = urgent_ || urgent;
      waiting_.push_back(std::move(write));
      place = ++handed_over_;
    }
  }
  if (dropped == 1) {
    logger_.error(
        fmt::format("The run journal is {} records behind; further records are dropped "
                    "until it catches up",
                    kMaxWaiting));
  }
  // A writer with records waiting is already awake or gathering more.
  if (first) wake_writer_.notify_one();
  return place;
}

// Holds mutex_ except while it works on the file. Each round waits, takes the whole queue, writes
// it and reports the result to those waiting on written_.
void RunJournal::writer_loop() {
  std::unique_lock lock(mutex_);
  bool retrying = false;
  std::chrono::steady_clock::time_point retry_at;
  while (true) {
    if (retrying) {
      // New records do not shorten the pause after a failure; only the program's end does.
      wake_writer_.wait_until(lock, retry_at, [this] { return stopping_; });
    } else {
      // Wakes each minute without records too, so that folded refusals are closed and old entries
      // removed in quiet times.
      wake_writer_.wait_for(lock, std::chrono::minutes(1),
                            [this] { return stopping_ || !waiting_.empty(); });
    }
    // What comes in the next moments joins the same transaction: one commit
    // per record would cost the loads more than the records themselves. A
    // sender waiting for its document's record is not kept waiting.
    if (!waiting_.empty() && !urgent_)
      wake_writer_.wait_for(lock, kGatherFor, [this] { return stopping_ || urgent_; });
    urgent_ = false;
    std::vector<Write> batch(std::make_move_iterator(waiting_.begin()),
                             std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    // Only an empty queue ends the loop here, so records still waiting at the stop get one more
    // attempt.
    if (batch.empty() && stopping_) {
      writer_ended_ = true;
      written_.notify_all();
      return;
    }
    dropped_ = 0;
    // Recording threads can go on during the write, and close_refusals_due() takes mutex_ itself;
    // what it hands over goes into the next batch.
    lock.unlock();
    // Refusals folded into a second that has passed wait for no later one.
    close_refusals_due();
    std::optional<std::string> failure = write_batch(batch);
    prune_if_due();
    lock.lock();
    if (!failure) {
      // An empty batch also counts as a success. It cannot hide a failure, because a failed batch
      // is back in the queue and the next one is then not empty.
      stored_ += batch.size();
      failing_.reset();
      retrying = false;
    } else if (stopping_) {
      // A failure while stopping is not tried again, so that the program can end.
      logger_.error(
          fmt::format("The run journal could not record {} entries before the program ended: {}",
                      batch.size(), *failure));
      writer_ended_ = true;
      written_.notify_all();
      return;
    } else {
      // Kept in their order, ahead of what came meanwhile, for the next attempt.
      waiting_.insert(waiting_.begin(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
      // The change in this count is what wait_until_stored() notices.
      ++failed_writes_;
      failing_ = failure;
      retrying = true;
      retry_at = std::chrono::steady_clock::now() + kRetryEvery;
    }
    written_.notify_all();
  }
}

// Whether the open file is still the one at the journal's name. One that was
// deleted or replaced is let go of, so the next write starts a new one.
bool RunJournal::file_still_there() {
  if (!file_) return false;
  if (files::identity_of(path_) == identity_) return true;
  logger_.warning(fmt::format(
      "The run journal {} was deleted or replaced while the program ran; starting a new one",
      path_.string()));
  // Writes through the old handle would go to a file that no longer has the journal's name.
  file_.reset();
  return false;
}

std::optional<std::string> RunJournal::write_batch(std::vector<Write>& batch) {
  if (batch.empty()) return std::nullopt;
  {
    // Released again before open_file(), which takes the same lock.
    std::lock_guard file_lock(file_mutex_);
    file_still_there();
  }
  if (std::optional<std::string> cause = open_file()) {
    log_failure(*cause);
    return cause;
  }
  // file_ is still open here, since only the writer thread lets go of it.
  std::lock_guard file_lock(file_mutex_);
  try {
    file_->begin();
    // All of the batch is stored or none of it. After a failure every function runs again, so a
    // write has to leave what it captured unchanged.
    for (Write& write : batch) write(*file_);
    file_->commit();
    return std::nullopt;
  } catch (const std::exception& error) {
    file_->rollback();
    // Opened afresh for the next attempt: a file damaged meanwhile is then
    // moved aside, one that only ran out of room is simply written again.
    file_.reset();
    log_failure(error.what());
    return error.what();
  }
}

// Failures at 0, 20 and 70 seconds are logged at 0 and 70. The steady clock keeps a changed system
// time from mattering.
void RunJournal::log_failure(const std::string& cause) {
  auto now = std::chrono::steady_clock::now();
  if (last_failure_logged_ && now - *last_failure_logged_ < kFailureLogInterval) return;
  last_failure_logged_ = now;
  logger_.error(fmt::format(
      "The run journal cannot be written; its records wait and are tried again: {}", cause));
}

void RunJournal::prune_if_due() {
  double now = clock::unix_seconds();
  if (now < next_prune_) return;
  // Set before the attempt, so a failure or a file that is not open also waits a day for the next
  // one.
  next_prune_ = now + kSecondsPerDay;
  std::lock_guard file_lock(file_mutex_);
  if (!file_) return;
  try {
    std::int64_t removed = file_->remove_older_than(now - keep_seconds());
    if (removed > 0) {
      logger_.info(fmt::format("Removed {} run journal entries older than {} days", removed,
                               RunJournal::kKeepFor.count() / 24));
    }
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error removing old run journal entries: {}", error.what()));
  }
}

// A failure remembered from the last batch is reported before the file is tried. When no file is
// open this call opens one, which the writer then uses.
Result<void> RunJournal::check() {
  if (!writer_.joinable()) return Failure{FailureKind::internal, "the run journal is not open"};
  {
    std::lock_guard lock(mutex_);
    if (failing_)
      return Failure{FailureKind::local_file, "the run journal cannot be written: " + *failing_};
  }
  if (std::optional<std::string> cause = open_file())
    return Failure{FailureKind::local_file, "the run journal cannot be opened: " + *cause};
  return {};
}

bool RunJournal::flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Fixed at the start, so records handed over during the wait do not lengthen it.
  std::uint64_t target = handed_over_;
  written_.wait_for(lock, wait, [this, target] { return stored_ >= target || writer_ended_; });
  // False when time ran out or the writer ended before reaching the target.
  return stored_ >= target;
}

// Nothing means the file is not open or the query failed, as opposed to an empty result. The
// outcome of flush() is ignored: after the wait the query answers from what is stored, perhaps
// without the latest records.
template <typename T>
std::optional<T> RunJournal::read(const std::function<T(JournalFile&)>& query,
                                  bool wait_for_writer) {
  if (wait_for_writer) flush(kReadWait);
  std::lock_guard file_lock(file_mutex_);
  if (!file_) return std::nullopt;
  try {
    return query(*file_);
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error reading the run journal: {}", error.what()));
    return std::nullopt;
  }
}

Result<std::optional<DocumentRecord>> RunJournal::document(std::uint64_t number) {
  // The outer optional tells whether the journal could be read, the inner one whether the document
  // exists; only the first becomes a Failure.
  std::optional<std::optional<DocumentRecord>> found = read<std::optional<DocumentRecord>>(
      [number](JournalFile& file) { return file.document(number); });
  if (!found) return Failure{FailureKind::local_file, "the run journal cannot be read"};
  return *found;
}

std::optional<nlohmann::ordered_json> RunJournal::recent(std::size_t limit) {
  close_refusals_due();
  // The three lists are read under one hold of file_mutex_, so no batch is written between them.
  return read<nlohmann::ordered_json>([limit](JournalFile& file) {
    nlohmann::ordered_json answer{{"task_runs", nlohmann::ordered_json::array()},
                                  {"documents", nlohmann::ordered_json::array()},
                                  {"refused_requests", nlohmann::ordered_json::array()}};
    for (const TaskRunRecord& run : file.recent_task_runs(limit))
      answer["task_runs"].push_back(to_json(run));
    for (const DocumentRecord& document : file.recent_documents(limit))
      answer["documents"].push_back(to_json(document));
    for (const RefusedRequestRecord& refused : file.recent_refused_requests(limit))
      answer["refused_requests"].push_back(to_json(refused));
    return answer;
  });
}

// Does not wait for the writer, so records still queued are missing. An unreadable journal gives
// an empty list, as does one without documents.
std::vector<DocumentRecord> RunJournal::stored_documents(std::size_t limit) {
  return read<std::vector<DocumentRecord>>(
             [limit](JournalFile& file) { return file.recent_documents(limit); }, false)
      .value_or(std::vector<DocumentRecord>());
}

// Answers at once from what is stored, like stored_documents().
std::vector<TaskRunRecord> RunJournal::stored_last_task_runs() {
  return read<std::vector<TaskRunRecord>>([](JournalFile& file) { return file.last_task_runs(); },
                                          false)
      .value_or(std::vector<TaskRunRecord>());
}

// The closing records handed over here show at the window's next look.
std::vector<RefusedRequestRecord> RunJournal::stored_refused_requests(std::size_t limit) {
  close_refusals_due();
  return read<std::vector<RefusedRequestRecord>>(
             [limit](JournalFile& file) { return file.recent_refused_requests(limit); }, false)
      .value_or(std::vector<RefusedRequestRecord>());
}

std::vector<bool> RunJournal::document_outcomes(std::size_t limit) {
  return read<std::vector<bool>>(
             [limit](JournalFile& file) { return file.document_outcomes(limit); })
      .value_or(std::vector<bool>());
}

// An empty map can mean that nothing has finished yet or that the journal could not be read; the
// log tells of a failed query.
std::map<std::string, bool> RunJournal::last_outcomes() {
  return read<std::map<std::string, bool>>([](JournalFile& file) { return file.last_outcomes(); })
      .value_or(std::map<std::string, bool>());
}

}  // namespace veltrin
