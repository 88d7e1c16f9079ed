#include "core/db/oci_driver.h"

namespace veltrin::db {

// The driver over the Oracle client library is not part of this build yet.
std::unique_ptr<Connection> open_oci_connection(const ConnectString& parts) {
  throw DatabaseError(
      "Oracle client library not available: this build has no Oracle client "
      "driver; use a sandbox connect string (user/password@sandbox:FILE) "
      "instead of '" +
      parts.dsn + "'");
}

}  // namespace veltrin::db
