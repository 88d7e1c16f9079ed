#pragma once

// The journal's SQLite file: its tables, the statements that write and read
// them, and what happens to a file that is not a readable journal. Used by one
// thread at a time (RunJournal serialises every call).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/journal/journal_records.h"

namespace veltrin {

class JournalFile {
 public:
  // Opens `file`, creating it readable by its owner only, in WAL mode with its
  // tables. A file that is not a sound SQLite database is renamed to
  // "<file>.corrupt-YYYYmmdd-HHMMSS" and a new one is started; `moved_aside`
  // then holds the new name. Raises std::runtime_error when no journal can be
  // opened.
  explicit JournalFile(const std::filesystem::path& file);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  const std::optional<std::filesystem::path>& moved_aside() const { return moved_aside_; }

  // Every write below raises std::runtime_error with SQLite's message.
  void begin();
  void commit();
  void rollback() noexcept;

  // A run that ended replaces its running record (same kind and start);
  // any other is added.
  void store_task_run(const TaskRunRecord& run);
  // The run of `kind` that started at `started_at` gets a new outcome and
  // reason; its other fields stay. Whether there was such a run.
  bool update_task_run(const std::string& kind, double started_at, const std::string& outcome,
                       const std::string& reason);
  // Runs still waiting for kept mails but for those of `kept` (kind and
  // start) get the outcome interrupted with `reason`; how many.
  std::int64_t close_waiting(const std::vector<std::pair<std::string, double>>& kept,
                             const std::string& reason);
  // Adds the document's record, or replaces the one of the same number.
  void store_document(const DocumentRecord& document);
  void store_refused_request(const RefusedRequestRecord& refused);
  // Documents still queued and runs still running get the outcome interrupted
  // with `reason`; how many.
  std::int64_t close_interrupted(const std::string& reason);
  // Removes task runs that ended, documents received and requests refused before `cutoff`
  // (seconds since 1970); how many rows went.
  std::int64_t remove_older_than(double cutoff);

  // The highest document number ever given, removed ones included; 0 for none.
  std::uint64_t last_document_number();
  std::optional<DocumentRecord> document(std::uint64_t number);
  // Newest first.
  std::vector<TaskRunRecord> recent_task_runs(std::size_t limit);
  std::vector<DocumentRecord> recent_documents(std::size_t limit);
  // Per kind, its last run that ended and its last run that succeeded, failed
  // or was missed (one record when they are the same), oldest first: what a
  // restarted window needs to show where each kind stands.
  std::vector<TaskRunRecord> last_task_runs();
  // Newest refusal first.
  std::vector<RefusedRequestRecord> recent_refused_requests(std::size_t limit);
  // Whether each of the last `limit` documents with an outcome was
  // committed (true) or failed, oldest first.
  std::vector<bool> document_outcomes(std::size_t limit);
  // Per kind (task name, or "load" for documents), whether its last finished
  // piece of work succeeded; a missed run counts as failed. Cancelled runs,
  // and documents queued or interrupted, do not count.
  std::map<std::string, bool> last_outcomes();

 private:
  void open(const std::filesystem::path& file);
  void move_aside(const std::filesystem::path& file);
  void close() noexcept;
  void exec(const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* store_document_ = nullptr;  // prepared on the first store_document()
  std::optional<std::filesystem::path> moved_aside_;
};

}  // namespace veltrin
