/*
 * Wraps one SQLite connection whose errors become exceptions. The constructor opens the file and
 * sets the lock wait, `exec` and `scalar_text` run SQL on the shared handle, and both report
 * through `fail`, which reads the handle's latest error. The destructor closes the connection, so
 * statements prepared through `handle()` must be finalized before that.
 */
#include "support/raw_sqlite.h"

#include <stdexcept>

namespace veltrin::test {
namespace {

// Only Create makes a missing file; the other two modes fail on one.
int open_flags(RawSqlite::Mode mode) {
  switch (mode) {
    case RawSqlite::Mode::ReadOnly:
      return SQLITE_OPEN_READONLY;
    case RawSqlite::Mode::ReadWrite:
      return SQLITE_OPEN_READWRITE;
    case RawSqlite::Mode::Create:
      break;
  }
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
}

}  // namespace

RawSqlite::RawSqlite(const std::string& file, Mode mode) : file_(file) {
  if (sqlite3_open_v2(file.c_str(), &handle_, open_flags(mode), nullptr) != SQLITE_OK) {
    std::string message = handle_ != nullptr ? sqlite3_errmsg(handle_) : "out of memory";
    // SQLite usually hands out a handle even when opening fails. The destructor does not run after
    // a throwing constructor, so it is closed here, after its message was copied.
    sqlite3_close(handle_);
    throw std::runtime_error("cannot open " + file + ": " + message);
  }
  sqlite3_busy_timeout(handle_, 5000);
}

RawSqlite::~RawSqlite() { sqlite3_close(handle_); }

void RawSqlite::exec(const std::string& sql) {
  if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("running");
}

std::string RawSqlite::scalar_text(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    fail("preparing");
  int rc = sqlite3_step(statement);
  // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied first.
  const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(statement, 0) : nullptr;
  std::string result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  sqlite3_finalize(statement);
  // Checked after finalizing so that the statement is released on failure too; sqlite3_finalize
  // keeps the failed step's error for `fail` to report.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("querying");
  return result;
}

void RawSqlite::fail(const std::string& action) const {
  throw std::runtime_error(action + " SQL on " + file_ + " failed: " + sqlite3_errmsg(handle_));
}

}  // namespace veltrin::test
