/*
 * Cuts a connect string into its parts or drops the password from it, both by searching for the
 * same two separators.
 */
#include "core/db/driver/connect_string.h"

namespace veltrin::db {

ConnectString parse_connect_string(const std::string& text) {
  ConnectString parts;
  std::string credentials = text;
  // Searching from the right lets a password hold an "@": "u/p@q@db" gives the password "p@q" and
  // the DSN "db".
  if (auto at = text.rfind('@'); at != std::string::npos) {
    credentials = text.substr(0, at);
    parts.dsn = text.substr(at + 1);
  }
  if (auto slash = credentials.find('/'); slash != std::string::npos) {
    parts.user = credentials.substr(0, slash);
    parts.password = credentials.substr(slash + 1);
  } else {
    parts.user = credentials;
  }
  return parts;
}

std::string without_password(const std::string& text) {
  auto at = text.rfind('@');
  std::string credentials = at == std::string::npos ? text : text.substr(0, at);
  std::string rest = at == std::string::npos ? "" : text.substr(at);
  return credentials.substr(0, credentials.find('/')) + rest;
}

}  // namespace veltrin::db
