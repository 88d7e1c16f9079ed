#pragma once

// The one way into a database: picks the driver from the connect string.

#include <memory>
#include <string>

#include "core/db/driver/driver.h"

namespace veltrin::db {

// Opens a connection from "user/password@dsn". A DSN "sandbox:FILE" opens the
// PMS sandbox over FILE (relative to the working folder); any other DSN goes to
// the Oracle client driver. Raises DatabaseError on failure.
std::unique_ptr<Connection> open_connection(const std::string& connect_string);

}  // namespace veltrin::db
