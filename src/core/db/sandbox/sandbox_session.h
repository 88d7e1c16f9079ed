#pragma once

#include <sqlite3.h>

#include <string>

namespace veltrin::db {

// What statements prepared on a session may do; checked by SQLite's
// authorizer when a statement is prepared.
enum class Access {
  Internal,  // the sandbox's own statements: anything
  User,      // the caller's SQL: read anything, change the PMS tables, nothing else
  ReadOnly,  // execute_read_only: read only
};

// One open sandbox file and its transaction, shared by a connection and its
// cursors. Serves one thread at a time: the handle is opened with
// SQLITE_OPEN_NOMUTEX, and callers lock around a shared connection.
class SandboxSession {
 public:
  // Takes ownership of `db`, which belongs to the schema owner `owner`.
  SandboxSession(sqlite3* db, std::string owner);
  ~SandboxSession();
  SandboxSession(const SandboxSession&) = delete;
  SandboxSession& operator=(const SandboxSession&) = delete;

  // The handle; raises ORA-03114 once the session is closed.
  sqlite3* db() const;
  const std::string& owner() const { return owner_; }

  // Starts the write transaction (BEGIN IMMEDIATE) unless one is open, so that
  // nothing is visible to other connections before commit. Raises DatabaseError.
  void begin_write();
  void commit();
  void rollback();

  // Rolls back open work and closes the file; statements still prepared keep
  // it alive until they are finalized. Safe to repeat; never raises.
  void close();

  // Statements prepared while the scope lives follow `access`.
  class AccessScope {
   public:
    AccessScope(SandboxSession& session, Access access);
    ~AccessScope();
    AccessScope(const AccessScope&) = delete;
    AccessScope& operator=(const AccessScope&) = delete;

   private:
    SandboxSession& session_;
    Access previous_;
  };

 private:
  static int authorize(void* session, int action, const char* object, const char* detail,
                       const char* database, const char* trigger);
  bool in_transaction() const;
  void exec_internal(const char* sql);

  sqlite3* db_;
  std::string owner_;
  Access access_ = Access::User;
};

}  // namespace veltrin::db
