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
  // To be connected and logged in: TCP, TLS, the greeting, STARTTLS and AUTH
  // (libcurl counts them all as connecting).
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // Each wait for the server, the greeting's and the final dot's included.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
  // The whole connection, from the first try to its close.
  std::chrono::milliseconds send_timeout = std::chrono::minutes(10);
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
  // The server's reply code when it refused (421, 550, ...); 0 otherwise.
  int reply_code = 0;
  // The whole message and its final dot went out, then the wait for the
  // server's answer timed out or the connection broke: the server may have
  // taken the mail, so sending it again could deliver it twice.
  bool may_have_been_sent = false;
};

// One connection, closed before returning; certificates are always verified
// and must match `host`. Fails refused (with the server's reply as the reason
// and `seen.refusal` saying at which step), timed_out (the reason names the
// limit and its milliseconds) or unreachable (name, connection, network or TLS
// failure). After the final dot a time-out or a broken connection also sets
// `seen.may_have_been_sent`, and the reason ends "after the end of the
// message". `seen` is filled in either case. Returns within about a second of
// `send_timeout`. Never raises.
Result<void> send(const Request& request, Conversation& seen);

}  // namespace veltrin::smtp
