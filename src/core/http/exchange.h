#pragma once

// What the HTTP transport hands the request handler: one request and its one
// answer (HttpExchange), and the limits a client is held to. The listener
// (listener.h) makes them over Beast (beast_exchange.h).

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace veltrin {

// What one client can make the serving thread do.
struct HttpLimits {
  std::size_t max_body_bytes = 16 * 1024 * 1024;  // larger announced bodies: 413, never read
  std::size_t max_header_bytes = 16 * 1024;       // larger header sections: 431
  // Bounds each whole read (header section, body) and the answer's write; a
  // client that sends nothing or trickles is dropped after it.
  std::chrono::milliseconds read_timeout{5000};
  // Open connections beyond which the oldest one still sending its header
  // section is dropped.
  std::size_t max_connections = 256;
  // Bodies read before their request's turn, all together (a chunked one
  // counts as the body limit until it is in); beyond it the next waits for room.
  std::size_t max_early_body_bytes = 64 * 1024 * 1024;
};

struct HttpResponse {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};  // beside the usual ones
};

// The announced body is above the limit; nothing of it was read.
class RequestBodyTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body breaks the framing its head announced: a malformed chunk, or the
// client ended it before all of it came.
class MalformedRequestBody : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One GET or POST request on the serving thread: its head, its body (read
// before its turn or when asked for), one answer.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  virtual const std::string& method() const = 0;     // "GET" or "POST"
  virtual const std::string& target() const = 0;     // as received, query string included
  virtual const std::string& client_ip() const = 0;  // e.g. "127.0.0.1"
  virtual std::optional<std::string> header(const std::string& name) const = 0;

  // The body, read now unless it was read before the request's turn. Raises
  // RequestBodyTooLarge beyond the body limit, MalformedRequestBody when it
  // breaks its framing (the client ending it early included), and
  // std::runtime_error when the client stalled or the connection failed.
  virtual std::string read_body() = 0;

  // Sends the answer with Content-Type, Content-Length and "Connection:
  // close". Only the first call sends; a failed write is logged as a request line.
  virtual void respond(const HttpResponse& response) = 0;
};

}  // namespace veltrin
