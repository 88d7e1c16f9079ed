/*
 * Keeps task runs, documents and refused requests in one SQLite database and turns its rows back
 * into records. Opening creates the file where needed, checks it and adds missing tables; damage
 * found there raises DamagedFile, on which the constructor moves the file aside and tries once
 * more with a new one. Reads and writes go through a Statement on the one connection: bind the
 * values, step, read the columns, with a failing call turned into an exception by fail(). The
 * caller groups writes with begin() and commit(), and has to roll back itself when one of them
 * throws.
 */
#include "core/journal/journal_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "util/clock.h"
#include "util/files.h"

namespace veltrin {
namespace {

// Runs at each opening, so every statement has to tolerate what already exists; a column added
// here does not reach a table made earlier. AUTOINCREMENT makes SQLite remember the highest number
// in sqlite_sequence, which last_document_number() reads. The column order of documents matters to
// store_document(), which inserts without naming columns.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS task_runs(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  started_by TEXT NOT NULL,
  started_at REAL,
  ended_at REAL NOT NULL,
  outcome TEXT NOT NULL,
  reason TEXT NOT NULL,
  figures TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS task_runs_by_end ON task_runs(ended_at);
CREATE TABLE IF NOT EXISTS documents(
  number INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at REAL NOT NULL,
  sender TEXT NOT NULL,
  entries INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  reason TEXT NOT NULL,
  seconds_to_commit REAL);
CREATE INDEX IF NOT EXISTS documents_by_receipt ON documents(received_at);
CREATE TABLE IF NOT EXISTS refused_requests(
  id INTEGER PRIMARY KEY,
  refused_at REAL NOT NULL,
  sender TEXT NOT NULL,
  status INTEGER NOT NULL,
  reason TEXT NOT NULL,
  count INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS refused_requests_by_time ON refused_requests(refused_at);
)sql";

// A file that is not a sound database: it is moved aside, not repaired.
class DamagedFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and 779 &
// 0xff gives 11, SQLITE_CORRUPT.
bool is_damage(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Has to be called straight after the failing call, since the message and code belong to the
// connection and the next call on it replaces them.
[[noreturn]] void fail(sqlite3* db, std::string_view doing) {
  std::string message = fmt::format("journal: {}: {}", doing, sqlite3_errmsg(db));
  if (is_damage(sqlite3_extended_errcode(db))) throw DamagedFile(message);
  throw std::runtime_error(message);
}

// One prepared statement, finalized with the object; or one kept by the
// file for its next use, then only reset.
class Statement {
 public:
  // A failed prepare leaves no handle behind, so throwing from the constructor, which skips the
  // destructor, leaks nothing.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
  }
  // Prepares `sql` into `kept` on its first use.
  Statement(sqlite3* db, const char* sql, sqlite3_stmt*& kept) : db_(db), kept_(true) {
    // Once `kept` is filled, `sql` is no longer looked at, so one slot must go with one text. The
    // persistent flag tells SQLite that the statement will be held for long.
    if (!kept &&
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK)
      fail(db, "prepare");
    stmt_ = kept;
  }
  // A kept statement has to be reset here, because SQLite refuses to bind to one that was stepped
  // and not reset. The result of the reset only repeats an error that step() has already thrown.
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(stmt_);
      return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // Two copies would finalize the same handle twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, while the columns read below count from 0. A plain int or an unsigned
  // value fits this overload and the double one equally well, so callers cast to int64_t to
  // choose.
  Statement& bind(int index, std::int64_t value) {
    return check(sqlite3_bind_int64(stmt_, index, value));
  }
  Statement& bind(int index, double value) {
    return check(sqlite3_bind_double(stmt_, index, value));
  }
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so `value` need not outlive it.
  Statement& bind(int index, const std::string& value) {
    return check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                   SQLITE_TRANSIENT));
  }
  // An absent value is stored as NULL, which optional_real() reads back as absent.
  Statement& bind(int index, const std::optional<double>& value) {
    return value ? bind(index, *value) : check(sqlite3_bind_null(stmt_, index));
  }

  // True with a row, false when done.
  bool step() {
    int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // Also reached when another connection still holds the lock after the busy timeout; that is a
    // plain runtime_error, not damage.
    fail(db_, "step");
  }
  // Steps to the end and ignores rows; a write is complete, and sqlite3_changes() meaningful, only
  // after this.
  void run() {
    while (step()) {
    }
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::optional<double> optional_real(int column) const {
    // Asked first because SQLite reads NULL as 0.0, which would pass for a real time in 1970.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return real(column);
  }
  // A NULL column reads as an empty string.
  std::string text(int column) const {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
  }

 private:
  Statement& check(int code) {
    if (code != SQLITE_OK) fail(db_, "bind");
    return *this;
  }

  // Borrowed from the JournalFile, for error messages only.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  // True when the handle belongs to the file, which finalizes it in close().
  bool kept_ = false;
};

// Reads by position, so it has to follow the order of kTaskRunColumns.
TaskRunRecord read_task_run(const Statement& row) {
  TaskRunRecord run;
  run.id = row.integer(0);
  run.kind = row.text(1);
  run.started_by = row.text(2);
  run.started_at = row.optional_real(3);
  run.ended_at = row.real(4);
  run.outcome = row.text(5);
  run.reason = row.text(6);
  // Parsing without exceptions gives a discarded value for text that is not JSON; an empty object
  // then takes its place, so one bad row does not fail a whole list.
  run.figures = nlohmann::ordered_json::parse(row.text(7), nullptr, false);
  if (run.figures.is_discarded()) run.figures = nlohmann::ordered_json::object();
  return run;
}

// Follows the order of kDocumentColumns. The number is kept as a signed 64-bit integer and cast
// back here.
DocumentRecord read_document(const Statement& row) {
  DocumentRecord document;
  document.number = static_cast<std::uint64_t>(row.integer(0));
  document.received_at = row.real(1);
  document.sender = row.text(2);
  document.entries = row.integer(3);
  document.outcome = row.text(4);
  document.reason = row.text(5);
  document.seconds_to_commit = row.optional_real(6);
  return document;
}

// Follows the column order written out in recent_refused_requests().
RefusedRequestRecord read_refused_request(const Statement& row) {
  RefusedRequestRecord refused;
  refused.id = row.integer(0);
  refused.refused_at = row.real(1);
  refused.sender = row.text(2);
  refused.status = static_cast<unsigned>(row.integer(3));
  refused.reason = row.text(4);
  refused.count = row.integer(5);
  return refused;
}

constexpr const char* kTaskRunColumns =
    "id, kind, started_by, started_at, ended_at, outcome, reason, figures";
constexpr const char* kDocumentColumns =
    "number, received_at, sender, entries, outcome, reason, seconds_to_commit";

}  // namespace

// The inner handler gives damage one second try with a new file. The outer one closes the
// connection for every failure, the second try's included, because the destructor does not run
// when a constructor throws.
JournalFile::JournalFile(const std::filesystem::path& file) {
  try {
    try {
      open(file);
    } catch (const DamagedFile&) {
      close();
      move_aside(file);
      open(file);
    }
  } catch (...) {
    close();
    throw;
  }
}

// The damaged file and its WAL companions keep one time-stamped name, so
// nothing in them is lost to a later look.
void JournalFile::move_aside(const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  // The += appends to the name itself, where /= would add a directory level.
  aside += clock::format_local(clock::now(), ".corrupt-%Y%m%d-%H%M%S");
  // This rename throws when it fails, which ends the constructor instead of opening the damaged
  // file again.
  std::filesystem::rename(file, aside);
  // SQLite finds the companions by the database's name plus these endings. Moved along, they still
  // belong to the old file and are not taken for the new one's.
  for (const char* companion : {"-wal", "-shm"}) {
    std::filesystem::path beside = file;
    beside += companion;
    std::filesystem::path moved = aside;
    moved += companion;
    // Taking the error code keeps a missing companion from throwing.
    std::error_code absent_is_fine;
    std::filesystem::rename(beside, moved, absent_is_fine);
  }
  moved_aside_ = aside;
}

JournalFile::~JournalFile() { close(); }

void JournalFile::open(const std::filesystem::path& file) {
  // Has to come first: without SQLITE_OPEN_CREATE below, SQLite opens only a file that exists, so
  // it never makes one with wider permissions.
  files::create_owner_only(file);
  // A failed open usually still leaves a handle in db_; fail() reads the message from it and
  // close() must release it.
  if (sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    fail(db_, "open " + file.string());
  // Milliseconds to wait for another connection's lock before a call fails as busy.
  sqlite3_busy_timeout(db_, 2000);
  exec("PRAGMA journal_mode=WAL");
  // In WAL mode this syncs at checkpoints and not at each commit: a power cut can lose the latest
  // commits but does not damage the database.
  exec("PRAGMA synchronous=NORMAL");
  Statement check(db_, "PRAGMA quick_check");
  // A sound file answers with the single row "ok"; otherwise the first row names a problem, which
  // goes into the message.
  if (!check.step() || check.text(0) != "ok") {
    throw DamagedFile("journal: " + file.string() + " is damaged: " + check.text(0));
  }
  // After the check, so no tables are added to a file found damaged.
  exec(kSchema);
}

// The kept statement goes first, as a connection with statements left lives on after
// sqlite3_close_v2(). Clearing both pointers makes a second call do nothing, which the
// constructor's two handlers rely on.
void JournalFile::close() noexcept {
  sqlite3_finalize(store_document_);
  store_document_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void JournalFile::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, sql);
}

// IMMEDIATE takes the write lock at once, so a competing writer is met here and not halfway
// through a batch.
void JournalFile::begin() { exec("BEGIN IMMEDIATE"); }
void JournalFile::commit() { exec("COMMIT"); }
// The result is ignored, since there may be no transaction to undo, as when begin() itself failed.
void JournalFile::rollback() noexcept { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

// With a running row of one kind started at 100.0, a "succeeded" record of that kind and start
// updates the row, which keeps its id and started_by. Without such a row the record is inserted.
// The start is compared exactly, so the caller has to pass the very same value both times.
void JournalFile::store_task_run(const TaskRunRecord& run) {
  if (run.started_at) {
    Statement update(db_,
                     "UPDATE task_runs SET ended_at = ?, outcome = ?, reason = ?, figures = ? "
                     "WHERE outcome = 'running' AND kind = ? AND started_at = ?");
    update.bind(1, run.ended_at)
        .bind(2, run.outcome)
        .bind(3, run.reason)
        .bind(4, run.figures.dump())
        .bind(5, run.kind)
        .bind(6, run.started_at)
        .run();
    // Counts the rows the update matched; it must be read before the next write on this
    // connection.
    if (sqlite3_changes(db_) > 0) return;
  }
  // run.id is not used: SQLite gives the id, and later queries take a higher id as newer.
  Statement insert(db_,
                   "INSERT INTO task_runs(kind, started_by, started_at, ended_at, outcome, "
                   "reason, figures) VALUES(?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, run.kind)
      .bind(2, run.started_by)
      .bind(3, run.started_at)
      .bind(4, run.ended_at)
      .bind(5, run.outcome)
      .bind(6, run.reason)
      .bind(7, run.figures.dump())
      .run();
}

// Matches whatever outcome the run has now, a final one included, and leaves ended_at as it was.
bool JournalFile::update_task_run(const std::string& kind, double started_at,
                                  const std::string& outcome, const std::string& reason) {
  Statement update(
      db_, "UPDATE task_runs SET outcome = ?, reason = ? WHERE kind = ? AND started_at = ?");
  update.bind(1, outcome).bind(2, reason).bind(3, kind).bind(4, started_at).run();
  return sqlite3_changes(db_) > 0;
}

std::int64_t JournalFile::close_waiting(const std::vector<std::pair<std::string, double>>& kept,
                                        const std::string& reason) {
  Statement waiting(db_, "SELECT kind, started_at FROM task_runs WHERE outcome = 'waiting'");
  // Collected first and updated after the loop, so the query does not walk over rows that change
  // under it. With ("a", 10) and ("b", 20) waiting and only ("a", 10) kept, "b" is closed and 1
  // returned.
  std::vector<std::pair<std::string, double>> lost;
  while (waiting.step()) {
    std::pair<std::string, double> run{waiting.text(0), waiting.real(1)};
    if (std::find(kept.begin(), kept.end(), run) == kept.end()) lost.push_back(run);
  }
  for (const auto& [kind, started_at] : lost)
    update_task_run(kind, started_at, kRunInterrupted, reason);
  return static_cast<std::int64_t>(lost.size());
}

// Written whole each time, over any record of the same number: a retry after
// the file was replaced still leaves the document's record complete. The
// statement is kept: preparing it took most of a record's time, twice per document.
void JournalFile::store_document(const DocumentRecord& document) {
  // The seven values stand in the table's column order, and `excluded` names the row that could
  // not be inserted. Document 7 is first inserted as queued; its finished record then meets number
  // 7 and overwrites every other column.
  Statement upsert(db_,
                   "INSERT INTO documents VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(number) DO "
                   "UPDATE SET received_at = excluded.received_at, sender = excluded.sender, "
                   "entries = excluded.entries, outcome = excluded.outcome, reason = "
                   "excluded.reason, seconds_to_commit = excluded.seconds_to_commit",
                   store_document_);
  // An explicit number above the highest so far also raises the one in sqlite_sequence.
  upsert.bind(1, static_cast<std::int64_t>(document.number))
      .bind(2, document.received_at)
      .bind(3, document.sender)
      .bind(4, document.entries)
      .bind(5, document.outcome)
      .bind(6, document.reason)
      .bind(7, document.seconds_to_commit)
      .run();
}

// Adds a row each time, so writing the same record again doubles it unless the first attempt was
// rolled back.
void JournalFile::store_refused_request(const RefusedRequestRecord& refused) {
  Statement insert(db_,
                   "INSERT INTO refused_requests(refused_at, sender, status, reason, count) "
                   "VALUES(?, ?, ?, ?, ?)");
  insert.bind(1, refused.refused_at)
      .bind(2, refused.sender)
      .bind(3, static_cast<std::int64_t>(refused.status))
      .bind(4, refused.reason)
      .bind(5, refused.count)
      .run();
}

// Takes every queued document and running run, live ones too, so it belongs before this program's
// own records are written.
std::int64_t JournalFile::close_interrupted(const std::string& reason) {
  Statement documents(db_, "UPDATE documents SET outcome = ?, reason = ? WHERE outcome = ?");
  documents.bind(1, std::string(kDocumentInterrupted))
      .bind(2, reason)
      .bind(3, std::string(kDocumentQueued))
      .run();
  // Read now, because the next update replaces the count.
  std::int64_t closed = sqlite3_changes(db_);
  Statement runs(db_, "UPDATE task_runs SET outcome = ?, reason = ? WHERE outcome = ?");
  runs.bind(1, std::string(kRunInterrupted))
      .bind(2, reason)
      .bind(3, std::string(kRunRunning))
      .run();
  return closed + sqlite3_changes(db_);
}

// A row exactly at `cutoff` stays. Deleting documents does not lower last_document_number().
std::int64_t JournalFile::remove_older_than(double cutoff) {
  Statement runs(db_, "DELETE FROM task_runs WHERE ended_at < ?");
  runs.bind(1, cutoff).run();
  std::int64_t removed = sqlite3_changes(db_);
  Statement documents(db_, "DELETE FROM documents WHERE received_at < ?");
  documents.bind(1, cutoff).run();
  removed += sqlite3_changes(db_);
  Statement refused(db_, "DELETE FROM refused_requests WHERE refused_at < ?");
  refused.bind(1, cutoff).run();
  return removed + sqlite3_changes(db_);
}

std::uint64_t JournalFile::last_document_number() {
  Statement query(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'documents'");
  // The table has no row for documents until the first one is inserted.
  return query.step() ? static_cast<std::uint64_t>(query.integer(0)) : 0;
}

std::optional<DocumentRecord> JournalFile::document(std::uint64_t number) {
  Statement query(
      db_, fmt::format("SELECT {} FROM documents WHERE number = ?", kDocumentColumns).c_str());
  query.bind(1, static_cast<std::int64_t>(number));
  if (!query.step()) return std::nullopt;
  return read_document(query);
}

// Ordered by id, so a run updated at its end keeps the place its start gave it. A limit of 0 gives
// an empty list.
std::vector<TaskRunRecord> JournalFile::recent_task_runs(std::size_t limit) {
  Statement query(
      db_,
      fmt::format("SELECT {} FROM task_runs ORDER BY id DESC LIMIT ?", kTaskRunColumns).c_str());
  query.bind(1, static_cast<std::int64_t>(limit));
  std::vector<TaskRunRecord> runs;
  while (query.step()) runs.push_back(read_task_run(query));
  return runs;
}

std::vector<DocumentRecord> JournalFile::recent_documents(std::size_t limit) {
  Statement query(
      db_, fmt::format("SELECT {} FROM documents ORDER BY number DESC LIMIT ?", kDocumentColumns)
               .c_str());
  query.bind(1, static_cast<std::int64_t>(limit));
  std::vector<DocumentRecord> documents;
  while (query.step()) documents.push_back(read_document(query));
  return documents;
}

// If one kind has id 1 succeeded, 2 cancelled and 3 running, the first subquery picks 2 and the
// second 1, so rows 1 and 2 come back. Where both pick the same id, the row appears once.
std::vector<TaskRunRecord> JournalFile::last_task_runs() {
  Statement query(
      db_, fmt::format("SELECT {} FROM task_runs WHERE id IN (SELECT max(id) FROM task_runs WHERE "
                       "outcome != 'running' GROUP BY kind) OR id IN (SELECT max(id) FROM "
                       "task_runs WHERE outcome IN ('succeeded', 'failed', 'missed') GROUP BY "
                       "kind) ORDER BY id",
                       kTaskRunColumns)
               .c_str());
  std::vector<TaskRunRecord> runs;
  while (query.step()) runs.push_back(read_task_run(query));
  return runs;
}

// Sorted by time and not by id, since a record can be stored after one with a later time; the id
// settles equal times.
std::vector<RefusedRequestRecord> JournalFile::recent_refused_requests(std::size_t limit) {
  Statement query(db_,
                  "SELECT id, refused_at, sender, status, reason, count FROM refused_requests "
                  "ORDER BY refused_at DESC, id DESC LIMIT ?");
  query.bind(1, static_cast<std::int64_t>(limit));
  std::vector<RefusedRequestRecord> refused;
  while (query.step()) refused.push_back(read_refused_request(query));
  return refused;
}

std::vector<bool> JournalFile::document_outcomes(std::size_t limit) {
  Statement query(db_,
                  "SELECT outcome FROM documents WHERE outcome IN ('committed', 'failed') "
                  "ORDER BY number DESC LIMIT ?");
  query.bind(1, static_cast<std::int64_t>(limit));
  std::vector<bool> outcomes;
  while (query.step()) outcomes.push_back(query.text(0) == kDocumentCommitted);
  // The query has to go newest first for LIMIT to keep the latest; the reversal restores time
  // order. With 5 committed, 6 failed and 7 committed, a limit of 2 collects true, false and
  // returns false, true.
  return {outcomes.rbegin(), outcomes.rend()};
}

// A kind with no finished work is absent from the map, not false.
std::map<std::string, bool> JournalFile::last_outcomes() {
  std::map<std::string, bool> outcomes;
  Statement runs(db_,
                 "SELECT kind, outcome FROM task_runs WHERE id IN (SELECT max(id) FROM task_runs "
                 "WHERE outcome IN ('succeeded', 'failed', 'missed') GROUP BY kind)");
  while (runs.step()) outcomes[runs.text(0)] = runs.text(1) == kRunSucceeded;
  Statement documents(db_,
                      "SELECT outcome FROM documents WHERE outcome IN ('committed', 'failed') "
                      "ORDER BY number DESC LIMIT 1");
  if (documents.step()) outcomes[kDocumentKind] = documents.text(0) == kDocumentCommitted;
  return outcomes;
}

}  // namespace veltrin
