#pragma once

#include <memory>

#include "core/db/driver/connect_string.h"
#include "core/db/driver/driver.h"
#include "core/db/oci/oci_api.h"

namespace veltrin::db {

// Opens a session through the process's Oracle client library, loaded on
// first use (oci::process_oci_api). Raises DatabaseError.
std::unique_ptr<Connection> open_oci_connection(const ConnectString& parts);

// Opens a session through the given client library. A connection and its
// cursors may be used from any thread, one call at a time: each call holds the
// session's lock. Raises DatabaseError with the server's "ORA-NNNNN: text".
std::unique_ptr<Connection> open_oci_connection(const ConnectString& parts,
                                                std::shared_ptr<const oci::OciApi> api);

}  // namespace veltrin::db
