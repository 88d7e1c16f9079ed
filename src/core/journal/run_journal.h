#pragma once

// The run journal: every task run and every price document, kept in an
// SQLite file in the working folder for 90 days. Callers hand records over
// and go on; one writer thread stores them, a batch per transaction. A journal
// that cannot be written is logged and the work goes on: it reports work, it
// never stops it.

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

#include "core/journal/journal_records.h"
#include "core/log/logger.h"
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

class RunJournal {
 public:
  static constexpr std::chrono::hours kKeepFor{24 * 90};
  // Records waiting for the writer beyond this are dropped (logged).
  static constexpr std::size_t kMaxWaiting = 10000;

  using OutcomeListener = std::function<void(const WorkOutcome&)>;

  explicit RunJournal(std::filesystem::path file,
                      ComponentLogger logger = ComponentLogger("VELTRIN"));
  // Writes what waits, then ends the writer.
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Opens the file (moving a damaged one aside), removes records older than
  // kKeepFor and starts the writer, which removes them again once a day.
  // Failures are logged; the journal then drops what it is given. Later
  // calls do nothing.
  void open();

  // Told of every finished task run and document, on the caller's thread;
  // must not block. Set before open().
  void set_outcome_listener(OutcomeListener listener);

  // Every call below may come from any thread and never waits for the file.
  void record_task_run(TaskRunRecord run);
  // The document's number: one more than any number given before, kept
  // across restarts. The record starts as queued.
  std::uint64_t document_received(const std::string& sender, std::int64_t entries);
  void document_finished(std::uint64_t number, const Result<void>& loaded,
                         std::optional<double> seconds_to_commit);

  // Reads see every record handed over before the call (waiting at most a
  // second for the writer). Absent when unknown or when the file is unreadable.
  std::optional<DocumentRecord> document(std::uint64_t number);
  // {"task_runs": [...], "documents": [...]}, each newest first, at most `limit` each.
  std::optional<nlohmann::ordered_json> recent(std::size_t limit);
  // For the window, which must not wait: what is stored now, newest first.
  std::vector<DocumentRecord> stored_documents(std::size_t limit);
  // The kinds' last outcomes as stored (see JournalFile::last_outcomes).
  std::map<std::string, bool> last_outcomes();

  // Waits until the writer has stored everything handed over before the
  // call, at most `wait`; whether it did.
  bool flush(std::chrono::milliseconds wait);

 private:
  using Write = std::function<void(JournalFile&)>;

  void hand_over(Write write);
  void writer_loop();
  void write_batch(std::vector<Write>& batch);
  void prune_if_due();
  template <typename T>
  std::optional<T> read(const std::function<T(JournalFile&)>& query, bool wait_for_writer = true);
  void tell(const WorkOutcome& outcome);

  const std::filesystem::path path_;
  ComponentLogger logger_;
  OutcomeListener outcome_listener_;
  std::unique_ptr<JournalFile> file_;  // the writer's, and readers' under file_mutex_
  std::mutex file_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_;
  std::deque<Write> waiting_;
  std::uint64_t handed_over_ = 0;
  std::uint64_t stored_ = 0;
  std::uint64_t next_document_ = 1;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_failure_logged_;
  double next_prune_ = 0;
  std::thread writer_;
};

}  // namespace veltrin
