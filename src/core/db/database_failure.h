#pragma once

// A database error as the program's one failure type.

#include "core/db/driver/driver.h"
#include "util/result.h"

namespace veltrin::db {

// The error's own text (the ORA- message) as the reason. Its kind: unreachable
// for a listener, service or line that cannot be reached, timed_out for a
// connection that took too long, refused for everything else the server
// answered, internal for a driver's own error without an ORA- number.
Failure database_failure(const DatabaseError& error);

}  // namespace veltrin::db
