#pragma once

// The HTTP transport of the price intake service: a listening socket on all
// IPv4 interfaces served by one thread. Requests are read from many
// connections at once, each read within its own time-out (bodies only of the
// requests the owner wants read early); complete requests are then handled one
// at a time in the order they came in, each connection closed after its
// answer. The protocol work lives in listener.cpp only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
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
// The port is held by another program; what() names the port.
class PortInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RequestBodyTooLarge : public std::runtime_error {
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
  // RequestBodyTooLarge beyond the body limit, and std::runtime_error when the
  // client ended or stalled before sending all of it.
  virtual std::string read_body() = 0;

  // Sends the answer with Content-Type, Content-Length and "Connection:
  // close". Only the first call sends; a failed write is logged as a request line.
  virtual void respond(const HttpResponse& response) = 0;
};

class HttpListener {
 public:
  // Called for each GET and POST request; a request it leaves unanswered is
  // answered 500. Other methods are answered 501 without calling it; a
  // malformed request 400, an oversized header section 431.
  using Handler = std::function<void(HttpExchange&)>;
  // Receives one line per answered request and per dropped client.
  using RequestLog = std::function<void(const std::string&)>;
  // Receives what an operator should see: clients dropped to make room.
  using Notice = std::function<void(const std::string&)>;
  // Whether a POST's body is read beside the other connections before its
  // turn (given method, target, client address), so a slow sender holds
  // nobody; otherwise the handler's read_body() reads it in its turn. May be empty.
  using EarlyBody = std::function<bool(const std::string& method, const std::string& target,
                                       const std::string& client_ip)>;

  HttpListener(HttpLimits limits, Handler handler, RequestLog request_log, Notice notice,
               EarlyBody early_body = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Listens on 0.0.0.0:`port` (0: a free port). Raises PortInUse when
  // another program holds the port, else std::runtime_error with the
  // system's message when the socket cannot be opened.
  void open(unsigned short port);
  // The port listened on, after open().
  unsigned short port() const;

  // Serves until shut_down(); on the serving thread only. Raises
  // std::runtime_error when the listening socket fails.
  void serve();

  // From any thread: serve() returns once the request in progress is done.
  void shut_down();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrin
