#pragma once

#include <sqlite3.h>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/files.h"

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
  // Takes ownership of `db`, opened from `file`, which belongs to the schema
  // owner `owner`.
  SandboxSession(sqlite3* db, std::string owner, std::string file);
  ~SandboxSession();
  SandboxSession(const SandboxSession&) = delete;
  SandboxSession& operator=(const SandboxSession&) = delete;

  // The handle; raises ORA-03114 once the session is closed and ORA-03113
  // once it was given up.
  sqlite3* db() const;

  // Gives the session up (ORA-03113 from then on) when its file was deleted
  // or replaced since it was opened: writing on would go into a file nobody
  // reads any more. One metadata call; run before each piece of work.
  void check_file();
  // Runs `work`; an error that ends sessions (a damaged file among them)
  // gives the session up on its way out, so that the next connection opens
  // the file anew.
  template <typename Work>
  auto noting_failure(Work work) -> decltype(work()) {
    try {
      return work();
    } catch (const std::exception& error) {
      note_failure(error);
      throw;
    }
  }

  // A statement of the sandbox's own (`sql` a fixed text), prepared once per
  // session and kept: a document's calls run the same few statements many
  // times. Reset for each use; its parameters keep the last use's values, so
  // a caller binds every one. Valid until close().
  sqlite3_stmt* prepared(std::string_view sql);
  // Runs one such statement that returns no rows; raises DatabaseError.
  void run_prepared(std::string_view sql);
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
  void note_failure(const std::exception& error);
  void give_up(std::string reason);
  void exec_internal(const char* sql);

  sqlite3* db_;
  std::string owner_;
  std::string file_;
  std::optional<files::FileIdentity> identity_;
  std::string given_up_;  // why the session was given up; empty while it serves
  std::map<std::string, sqlite3_stmt*, std::less<>> prepared_;
  Access access_ = Access::User;
};

}  // namespace veltrin::db
