#pragma once

#include <string>

namespace veltrin::db {

// The parts of "user/password@dsn": split at the last "@", then at the first "/"
// of what stands before it. A part that is not given is empty.
struct ConnectString {
  std::string user;
  std::string password;
  std::string dsn;
};

ConnectString parse_connect_string(const std::string& text);

// The connect string with the password left out ("user@dsn"), safe for a log line.
std::string without_password(const std::string& text);

// The DSN prefix that selects the PMS sandbox driver.
inline constexpr const char* kSandboxPrefix = "sandbox:";

}  // namespace veltrin::db
