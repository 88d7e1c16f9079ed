#pragma once

#include <memory>
#include <string>

#include "core/db/driver/driver.h"

namespace veltrin::db {

// Opens the PMS sandbox over the SQLite file `file` (relative to the working
// folder). The first connection creates the file, readable by its owner only,
// with the PMS objects and makes `user`/`password` its owner; a later
// connection with another password fails with ORA-01017. Raises DatabaseError.
//
// A connection and its cursors serve one thread at a time (callers lock around
// a shared one); connections on different threads work at once, each over its
// own SQLite handle, and wait up to a few seconds for another's write lock.
std::unique_ptr<Connection> open_sandbox_connection(const std::string& user,
                                                    const std::string& password,
                                                    const std::string& file);

}  // namespace veltrin::db
