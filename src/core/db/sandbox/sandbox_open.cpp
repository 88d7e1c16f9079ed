/*
 * Opens a sandbox database file and returns a SQLite handle that is ready for use. Credentials and
 * folder are checked first, so that bad input fails before a file is created. The file is then
 * opened, probed, and either given its tables or checked against its recorded owner. Until the
 * handle is returned, a failure in these later steps closes it and passes the error on.
 */
#include "core/db/sandbox/sandbox_open.h"

#include <filesystem>
#include <stdexcept>

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_functions.h"
#include "core/db/sandbox/sandbox_schema.h"
#include "core/db/sandbox/sandbox_sqlite.h"
#include "util/files.h"

namespace veltrin::db {

namespace {

constexpr const char* kCannotResolve =
    "ORA-12154: TNS:could not resolve the connect identifier specified: ";

// The user is tested first, so when both are empty the error is ORA-01017.
void check_credentials(const std::string& user, const std::string& password) {
  if (user.empty()) throw DatabaseError("ORA-01017: invalid username/password; logon denied");
  if (password.empty()) throw DatabaseError("ORA-01005: null password given; logon denied");
}

void check_folder(const std::string& file) {
  if (file.empty())
    throw DatabaseError(std::string(kCannotResolve) + "no sandbox file given after 'sandbox:'");
  // A bare name such as rates.db has an empty parent path, which means the working folder and
  // needs no check. With `error` passed, a folder that cannot be examined counts as missing
  // instead of throwing a filesystem error.
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    throw DatabaseError(std::string(kCannotResolve) + "the folder '" + folder.string() +
                        "' of the sandbox file '" + file + "' does not exist");
  }
}

[[noreturn]] void raise_cannot_open(const std::string& file, const std::string& cause) {
  throw DatabaseError(std::string(kCannotResolve) + "the sandbox file '" + file +
                      "' cannot be opened (" + cause + ")");
}

// SQLite would make a new file readable by every local user, and the file
// holds the owner's password hash. Its -wal and -shm files take its mode.
void create_file_owner_only(const std::string& file) {
  try {
    files::create_owner_only(file);
  } catch (const std::runtime_error& error) {
    raise_cannot_open(file, error.what());
  }
}

sqlite3* open_handle(const std::string& file) {
  create_file_owner_only(file);
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's lock around the handle, so two threads must not use it at the same
  // moment.
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) return db;
  // A failed open can still yield a handle. Its message is copied before the close, which frees
  // it; closing a null handle does nothing.
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close(db);
  raise_cannot_open(file, message);
}

// The first read tells a file that is no database, or one held locked, apart.
void probe_file(sqlite3* db, const std::string& file) {
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) ==
      SQLITE_OK)
    return;
  // Extended codes keep the basic code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, becomes 5,
  // SQLITE_BUSY.
  int code = sqlite3_extended_errcode(db) & 0xff;
  std::string detail = " (" + std::string(sqlite3_errmsg(db)) + ")";
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
    throw DatabaseError("ORA-01034: ORACLE not available: the sandbox file '" + file +
                        "' is not a SQLite database" + detail);
  }
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    throw DatabaseError(
        "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired: the "
        "sandbox file '" +
        file + "' is locked by another program" + detail);
  }
  raise_sqlite_error(db);
}

void prepare_file(sqlite3* db, const std::string& file, const std::string& user,
                  const std::string& password) {
  sqlite3_extended_result_codes(db, 1);
  // Set before the probe, so that the first read already waits for a lock instead of failing at
  // once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  probe_file(db, file);
  bool created = false;
  if (!has_sandbox_tables(db, file)) {
    // The journal mode cannot be switched to WAL inside a transaction, so this comes before
    // create_sandbox_tables begins one.
    exec_sql(db, "PRAGMA journal_mode = WAL");
    // False when another connection created the tables after the check above; the logon is then
    // tested against the owner that one recorded.
    created = create_sandbox_tables(db, user, password);
  }
  // The owner just recorded is this user; hashing again would only cost time.
  if (!created) check_logon(db, user, password);
  register_sandbox_functions(db);
}

}  // namespace

sqlite3* open_sandbox_file(const std::string& file, const std::string& user,
                           const std::string& password) {
  check_credentials(user, password);
  check_folder(file);
  sqlite3* db = open_handle(file);
  try {
    prepare_file(db, file, user, password);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

}  // namespace veltrin::db
