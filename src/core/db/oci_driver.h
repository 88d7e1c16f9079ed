#pragma once

#include <memory>

#include "core/db/connect_string.h"
#include "core/db/driver.h"

namespace veltrin::db {

// Opens a session through the Oracle client library. Raises DatabaseError.
std::unique_ptr<Connection> open_oci_connection(const ConnectString& parts);

}  // namespace veltrin::db
