#include "core/db/sandbox/sandbox_session.h"

#include "core/db/driver/driver.h"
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

SandboxSession::SandboxSession(sqlite3* db, std::string owner) : db_(db), owner_(std::move(owner)) {
  sqlite3_set_authorizer(db_, &SandboxSession::authorize, this);
}

SandboxSession::~SandboxSession() { close(); }

sqlite3* SandboxSession::db() const {
  if (db_ == nullptr) throw DatabaseError("ORA-03114: not connected to ORACLE");
  return db_;
}

bool SandboxSession::in_transaction() const { return sqlite3_get_autocommit(db()) == 0; }

void SandboxSession::exec_internal(const char* sql) {
  AccessScope scope(*this, Access::Internal);
  exec_sql(db(), sql);
}

void SandboxSession::begin_write() {
  if (!in_transaction()) exec_internal("BEGIN IMMEDIATE");
}

void SandboxSession::commit() {
  if (in_transaction()) exec_internal("COMMIT");
}

void SandboxSession::rollback() {
  if (in_transaction()) exec_internal("ROLLBACK");
}

void SandboxSession::close() {
  if (db_ == nullptr) return;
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
  return is_row_change(action) && object != nullptr && !is_private_table(object) ? SQLITE_OK
                                                                                 : SQLITE_DENY;
}

SandboxSession::AccessScope::AccessScope(SandboxSession& session, Access access)
    : session_(session), previous_(session.access_) {
  session_.access_ = access;
}

SandboxSession::AccessScope::~AccessScope() { session_.access_ = previous_; }

}  // namespace veltrin::db
