#pragma once

// A bare HTTP client over a loopback TCP socket, so tests can send exactly
// the bytes they mean: malformed requests, partial bodies, silent clients.

#include <chrono>
#include <map>
#include <string>

#include "support/socket_calls.h"

namespace veltrin::test {

struct HttpAnswer {
  int status = 0;                              // 0 when no status line came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One connection to 127.0.0.1:port. Every wait is bounded by `patience`, a
// safety net for a broken server, never a pause.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port,
                              std::chrono::milliseconds patience = std::chrono::seconds(20));
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  void send(const std::string& bytes);
  // Tells the server nothing more will come (the read side stays open).
  void finish_sending();
  // What the server sends up to and including `marker`; throws when the
  // connection closes or the patience runs out first.
  std::string read_until(const std::string& marker);
  // Everything the server sends until it closes the connection; throws when
  // the patience runs out first.
  std::string read_until_closed();
  // The answer, read until the server closes the connection.
  HttpAnswer answer();

 private:
  // Up to `room` bytes as they arrive; 0 once the server has closed.
  std::size_t receive(char* into, std::size_t room);

  SocketHandle socket_;
  std::chrono::milliseconds patience_;
};

HttpAnswer parse_answer(const std::string& raw);

// One request on a connection of its own.
HttpAnswer http_get(int port, const std::string& target);
HttpAnswer http_post(int port, const std::string& target, const std::string& body);
HttpAnswer http_raw(int port, const std::string& request);

}  // namespace veltrin::test
