#pragma once

// The run journal: every task run, every price document and the requests
// to /load refused before a document existed, kept in an SQLite file in the
// working folder for 90 days. Callers hand records over
// and go on; one writer thread stores them, a batch per transaction. A journal
// that cannot be written is logged and the work goes on: it reports work, it
// never stops it. Records it cannot write yet wait (bounded) and are written
// once it can; a file deleted or replaced under it is noticed before the next
// write and a new one started.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/journal/document_numbers.h"
#include "core/journal/journal_records.h"
#include "core/journal/refusal_limit.h"
#include "core/log/logger.h"
#include "core/metrics/program_metrics.h"
#include "util/files.h"
#include "util/result.h"

namespace veltrin {

class JournalFile;

// A piece of work finished: what alerts watch. `kind` is a task's name, or
// "load" for a price document.
struct WorkOutcome {
  std::string kind;
  bool succeeded = false;
  double at = 0;  // seconds since 1970
  std::string reason;
};

// A received document's number. It is told to the sender only once the
// document's record is stored and the number is kept on disk, so that it
// leads to this document alone, now and after any restart.
struct DocumentNumber {
  std::uint64_t value = 0;
  std::optional<std::string> untold_because;  // set: keep the number to yourself
};

class RunJournal {
 public:
  static constexpr std::chrono::hours kKeepFor{24 * 90};
  // Records waiting for the writer beyond this are dropped (logged).
  static constexpr std::size_t kMaxWaiting = 10000;
  // How long a received document waits for its record to be stored.
  static constexpr std::chrono::seconds kRecordWait{2};
  // Between attempts at a journal that could not be written.
  static constexpr std::chrono::seconds kRetryEvery{1};
  // The reason given to documents a previous run left without an outcome.
  static constexpr const char* kInterruptedReason =
      "the program ended before the outcome was recorded; check the PMS";

  using OutcomeListener = std::function<void(const WorkOutcome&)>;

  explicit RunJournal(std::filesystem::path file,
                      ComponentLogger logger = ComponentLogger("VELTRIN"));
  // Writes what waits, then ends the writer.
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Opens the file (moving a damaged one aside), gives documents a previous
  // run left queued their final outcome (interrupted), removes records older
  // than kKeepFor and starts the writer, which removes them again once a day.
  // Failures are logged; the writer tries again. Later calls do nothing.
  void open();

  const std::filesystem::path& path() const { return path_; }

  // Told of every finished task run and document, on the caller's thread;
  // must not block. Set before open().
  void set_outcome_listener(OutcomeListener listener);
  // Where each finished task run is counted; null: nowhere. Set before open().
  void set_metrics(ProgramMetrics* metrics) { metrics_ = metrics; }

  // Every call below may come from any thread and never waits for the file.
  void record_task_run(TaskRunRecord run);
  // A run that ended waiting (its mails kept to be sent again) gets its later
  // outcome: waiting with a new reason, or succeeded, failed or replaced.
  // The outcome listener hears of a success or a failure.
  void update_task_run(const std::string& kind, double started_at, const std::string& outcome,
                       const std::string& reason);
  // For the start, once the kept mails are known: a run still waiting for
  // mails none of which is kept any more (the program ended between a mail's
  // end and its record) gets the outcome interrupted with kWaitingLostReason.
  void close_waiting_runs(std::vector<std::pair<std::string, double>> kept);
  static constexpr const char* kWaitingLostReason =
      "the program ended before the outcome of its kept mail was recorded; check the recipient";
  // A run began (its outcome running): interrupted at the next start when the
  // program ends before record_task_run().
  void task_run_started(TaskRunRecord run);
  // The document's number: above any number given before, by this run or an
  // earlier one. The record starts as queued. Waits for the record to be
  // stored, at most kRecordWait, and not at all while the journal fails.
  DocumentNumber document_received(const std::string& sender, std::int64_t entries);
  void document_finished(std::uint64_t number, const Result<void>& loaded,
                         std::optional<double> seconds_to_commit);
  // A request to /load from `sender` was answered `status` before a
  // document existed. Recorded through RefusalLimit: a flood of them leaves
  // a few records whose counts add up. Folded refusals are written once
  // their second has passed, by the next read or the writer's next turn
  // (within a minute), and at the journal's end.
  void request_refused(const std::string& sender, unsigned status, const std::string& reason);

  // Reads see every record handed over before the call (waiting at most a
  // second for the writer). Absent when unknown; fails when the file cannot
  // be read.
  Result<std::optional<DocumentRecord>> document(std::uint64_t number);
  // {"task_runs": [...], "documents": [...], "refused_requests": [...]}, each
  // newest first, at most `limit` each.
  std::optional<nlohmann::ordered_json> recent(std::size_t limit);
  // For the window, which must not wait: what is stored now, newest first.
  std::vector<DocumentRecord> stored_documents(std::size_t limit);
  std::vector<RefusedRequestRecord> stored_refused_requests(std::size_t limit);
  // Likewise, per kind its last run that ended and its last that succeeded,
  // failed or was missed, oldest first (see JournalFile::last_task_runs).
  std::vector<TaskRunRecord> stored_last_task_runs();
  // Whether each of the last `limit` finished documents was committed,
  // oldest first; empty when the file cannot be read.
  std::vector<bool> document_outcomes(std::size_t limit);
  // The kinds' last outcomes as stored (see JournalFile::last_outcomes).
  std::map<std::string, bool> last_outcomes();

  // Whether records are being stored: fails local_file with the cause while
  // the file cannot be opened or written, internal before open(). Opens the
  // file when none is open, so waits for a write in progress.
  Result<void> check();

  // Waits until the writer has stored everything handed over before the
  // call, at most `wait`; whether it did.
  bool flush(std::chrono::milliseconds wait);

 private:
  using Write = std::function<void(JournalFile&)>;

  // The record's place in the order of hand-overs; absent when dropped.
  std::optional<std::uint64_t> hand_over(Write write, bool urgent = false);
  std::optional<std::string> wait_until_stored(std::uint64_t place, std::uint64_t failures_before);
  void writer_loop();
  // The failure's cause, or nothing when the batch is stored.
  std::optional<std::string> write_batch(std::vector<Write>& batch);
  std::optional<std::string> open_file();
  bool file_still_there();
  void log_failure(const std::string& cause);
  void prune_if_due();
  template <typename T>
  std::optional<T> read(const std::function<T(JournalFile&)>& query, bool wait_for_writer = true);
  void tell(const WorkOutcome& outcome);
  void hand_over_refused(std::vector<RefusedRequestRecord> records);
  void close_refusals_due();

  const std::filesystem::path path_;
  ComponentLogger logger_;
  OutcomeListener outcome_listener_;
  ProgramMetrics* metrics_ = nullptr;
  std::unique_ptr<JournalFile> file_;  // the writer's, and readers' under file_mutex_
  std::mutex file_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_;
  std::deque<Write> waiting_;
  std::uint64_t handed_over_ = 0;
  std::uint64_t stored_ = 0;
  std::uint64_t failed_writes_ = 0;
  std::optional<std::string> failing_;  // the last write's cause, until one succeeds
  std::size_t dropped_ = 0;
  bool urgent_ = false;  // someone waits for a record: no gathering
  bool stopping_ = false;
  bool writer_ended_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_failure_logged_;
  std::optional<files::FileIdentity> identity_;  // the writer's, of the open file
  std::mutex numbering_mutex_;
  DocumentNumbers numbers_;
  std::map<std::uint64_t, DocumentRecord> open_documents_;  // under numbering_mutex_
  double next_prune_ = 0;
  std::mutex refusals_mutex_;  // never held while taking mutex_
  RefusalLimit refusals_;
  std::thread writer_;
};

}  // namespace veltrin
