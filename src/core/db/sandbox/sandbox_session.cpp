/*
 * Wraps one SQLite handle that db() hands out only while the session is neither closed nor given
 * up. The authorizer installed in the constructor consults access_ whenever a statement is
 * compiled, and AccessScope changes that field for a stretch of code. Begin, commit and rollback
 * run as cached statements under Internal access. check_file() and note_failure() can both lead to
 * give_up(), which undoes open work and stores the reason that db() raises from then on.
 */
#include "core/db/sandbox/sandbox_session.h"

#include <memory>

#include "core/db/driver/driver.h"
#include "core/db/driver/session_loss.h"
#include "core/db/sandbox/sandbox_schema.h"
#include "core/db/sandbox/sandbox_sqlite.h"

namespace veltrin::db {

namespace {

bool is_read_action(int action) {
  return action == SQLITE_SELECT || action == SQLITE_READ || action == SQLITE_FUNCTION ||
         action == SQLITE_RECURSIVE;
}

bool is_row_change(int action) {
  return action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
}

}  // namespace

SandboxSession::SandboxSession(sqlite3* db, std::string owner, std::string file)
    : db_(db),
      owner_(std::move(owner)),
      file_(std::move(file)),
      identity_(files::identity_of(file_)) {
  // SQLite keeps `this` as the callback's context, so the object must stay at one address while
  // the handle is open; the deleted copy operations see to that.
  sqlite3_set_authorizer(db_, &SandboxSession::authorize, this);
}

SandboxSession::~SandboxSession() { close(); }

sqlite3* SandboxSession::db() const {
  if (db_ == nullptr) throw DatabaseError("ORA-03114: not connected to ORACLE");
  if (!given_up_.empty()) {
    throw DatabaseError("ORA-03113: end-of-file on communication channel (" + given_up_ + ")");
  }
  return db_;
}

void SandboxSession::check_file() {
  if (db_ == nullptr || !given_up_.empty()) return;
  if (files::identity_of(file_) == identity_) return;
  // Comes before the checkpoint because it ends an open transaction: SQLite does not checkpoint a
  // connection that holds a write transaction.
  give_up("the sandbox file '" + file_ + "' was deleted or replaced after it was opened");
  // The WAL beside the name still holds this file's pages; emptied, so that
  // the file now under the name never takes them up when it is opened.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  db();  // raises with the reason
}

void SandboxSession::note_failure(const std::exception& error) {
  std::optional<int> code = ora_code(error.what());
  // The first reason is kept, and an error without an ORA- code leaves the session in service.
  if (db_ != nullptr && given_up_.empty() && code && ends_the_session(*code)) {
    give_up(std::string("the session was given up after ") + error.what());
  }
}

// Open work is undone at once: its write lock would keep every other
// connection out until this one is closed.
void SandboxSession::give_up(std::string reason) {
  if (sqlite3_get_autocommit(db_) == 0) {
    // sqlite3_exec compiles ROLLBACK here, and under User or ReadOnly access the authorizer would
    // deny it, leaving the transaction and its lock in place.
    AccessScope scope(*this, Access::Internal);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  given_up_ = std::move(reason);
}

bool SandboxSession::in_transaction() const { return sqlite3_get_autocommit(db()) == 0; }

// Prepared once like the sandbox's other statements: every document begins
// and commits a transaction.
void SandboxSession::exec_internal(const char* sql) {
  AccessScope scope(*this, Access::Internal);
  run_prepared(sql);
}

void SandboxSession::begin_write() {
  // IMMEDIATE takes the write lock at once, so a conflict with another writer shows here and not
  // at the first row written. With a transaction already open the call simply joins it.
  if (!in_transaction()) exec_internal("BEGIN IMMEDIATE");
}

void SandboxSession::commit() {
  // Does nothing when no transaction is open, yet still raises on a given-up session, because
  // in_transaction() goes through db(). Work that give_up() has undone is therefore not reported
  // as committed.
  if (in_transaction()) exec_internal("COMMIT");
}

void SandboxSession::rollback() {
  if (in_transaction()) exec_internal("ROLLBACK");
}

sqlite3_stmt* SandboxSession::prepared(std::string_view sql) {
  // Asked for even when the statement is cached, so that a closed or given-up session raises here.
  sqlite3* handle = db();
  auto found = prepared_.find(sql);
  if (found != prepared_.end()) {
    sqlite3_reset(found->second);
    return found->second;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(handle, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    raise_sqlite_error(handle);
  }
  prepared_.emplace(sql, statement);
  return statement;
}

void SandboxSession::run_prepared(std::string_view sql) {
  sqlite3_stmt* statement = prepared(sql);
  // Left reset whatever happens: a kept statement must not hold the transaction.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> resetting(statement, sqlite3_reset);
  int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) raise_sqlite_error(db_);
}

void SandboxSession::close() {
  if (db_ == nullptr) return;
  for (const auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
  prepared_.clear();
  if (sqlite3_get_autocommit(db_) == 0) {
    AccessScope scope(*this, Access::Internal);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SandboxSession::authorize(void* session, int action, const char* object, const char*,
                              const char*, const char*) {
  switch (static_cast<SandboxSession*>(session)->access_) {
    case Access::Internal:
      return SQLITE_OK;
    case Access::ReadOnly:
      return is_read_action(action) ? SQLITE_OK : SQLITE_DENY;
    case Access::User:
      break;
  }
  if (is_read_action(action)) return SQLITE_OK;
  // For a row change `object` is the table's name. A denial fails the preparation with
  // SQLITE_AUTH, which oracle_message() reports as ORA-01031; BEGIN, COMMIT and DDL in the
  // caller's SQL end the same way.
  return is_row_change(action) && object != nullptr && !is_private_table(object) ? SQLITE_OK
                                                                                 : SQLITE_DENY;
}

SandboxSession::AccessScope::AccessScope(SandboxSession& session, Access access)
    : session_(session), previous_(session.access_) {
  session_.access_ = access;
}

// Puts back the earlier access and not a fixed one, so scopes can nest.
SandboxSession::AccessScope::~AccessScope() { session_.access_ = previous_; }

}  // namespace veltrin::db
