#pragma once

// Sends one prepared message through an SMTP server over libcurl.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace veltrin::smtp {

enum class Security {
  tls_from_start,  // TLS before the first byte (smtps)
  starttls,        // plain connection that must be upgraded with STARTTLS
  plain,           // no TLS at all
};

struct Request {
  std::string host;
  int port = 0;
  Security security = Security::tls_from_start;
  std::string user;
  std::string password;  // never written anywhere by this module
  std::string sender;
  std::vector<std::string> recipients;  // one RCPT TO each
  std::string message;                  // CR LF lines; dot-stuffing is done here
  // Verify against this file alone instead of the system's authorities (tests).
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);  // each wait
  std::chrono::milliseconds send_timeout = std::chrono::minutes(10);  // the whole connection
};

// The step the server said no to, when it said no.
enum class Refusal {
  none,
  greeting,  // the server's first reply was not 220
  login,     // the server rejected the credentials
  starttls,  // STARTTLS not offered or refused; nothing was sent
  reply,     // any other SMTP reply or closing by the server
};

// How far one conversation went, whatever its end.
struct Conversation {
  bool connected = false;        // the server greeted
  bool upgraded_to_tls = false;  // STARTTLS succeeded
  bool login_attempted = false;  // an AUTH command went out
  Refusal refusal = Refusal::none;
};

// One connection, closed before returning; certificates are always verified
// and must match `host`. Fails refused (with the server's reply as the reason
// and `seen.refusal` saying at which step), timed_out or unreachable (name,
// connection, network or TLS failure). `seen` is filled in either case. Never
// raises.
Result<void> send(const Request& request, Conversation& seen);

}  // namespace veltrin::smtp
