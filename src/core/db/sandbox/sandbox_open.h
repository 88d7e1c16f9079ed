#pragma once

#include <sqlite3.h>

#include <string>

namespace veltrin::db {

// Opens the sandbox file `file` (relative to the working folder) for
// `user`/`password`. A missing file is created readable and writable by its
// owner only (on POSIX systems). A new or empty file gets the sandbox's
// tables, in WAL mode, with `user` (upper case) as its owner and a salted hash
// of `password`; an existing one must name its owner and a password matching
// that hash. The handle has a busy timeout of kBusyTimeoutMs, extended result
// codes and the sandbox's SQL functions. The caller owns the returned handle.
//
// Raises DatabaseError: ORA-01017 wrong user or password, ORA-01005 empty
// password, ORA-12154 no file given / missing folder / file cannot be opened,
// ORA-01034 not a SQLite file or another program's database, ORA-00054 the
// file stays locked by another program; every message names the file.
sqlite3* open_sandbox_file(const std::string& file, const std::string& user,
                           const std::string& password);

// How long a statement waits for a lock held by another connection.
inline constexpr int kBusyTimeoutMs = 5000;

}  // namespace veltrin::db
