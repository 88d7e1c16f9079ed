/*
 * Splits the connect string and hands it to the sandbox or the Oracle client driver.
 */
#include "core/db/open_connection.h"

#include "core/db/driver/connect_string.h"
#include "core/db/oci/oci_driver.h"
#include "core/db/sandbox/sandbox_driver.h"

namespace veltrin::db {

std::unique_ptr<Connection> open_connection(const std::string& connect_string) {
  ConnectString parts = parse_connect_string(connect_string);
  // Matches only at the start of the DSN: "sandbox:demo.db" opens "demo.db", while the same text
  // further in goes to Oracle.
  if (parts.dsn.rfind(kSandboxPrefix, 0) == 0) {
    return open_sandbox_connection(parts.user, parts.password,
                                   parts.dsn.substr(std::string(kSandboxPrefix).size()));
  }
  return open_oci_connection(parts);
}

}  // namespace veltrin::db
