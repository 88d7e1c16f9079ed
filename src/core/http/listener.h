#pragma once

// The HTTP transport of the price intake service: a listening socket on all
// IPv4 interfaces served by one thread. Requests are read from many
// connections at once, each read within its own time-out (bodies only of the
// requests the owner wants read early); complete requests are then handled one
// at a time in the order they came in, each connection closed after its
// answer. Each request reaches the handler as a BeastExchange
// (beast_exchange.h); the bodies read early share an EarlyBodyRoom
// (early_body_room.h).

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/http/exchange.h"

namespace veltrin {

// The port is held by another program; what() names the port.
class PortInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer the transport gave without the handler: the method and target as
// far as they were read (empty when the request line was not), the status and
// the answer's text.
struct TransportAnswer {
  std::string method;
  std::string target;
  std::string client_ip;
  unsigned status = 0;
  std::string text;
};

class HttpListener {
 public:
  // Called for each GET and POST request; a request it leaves unanswered is
  // answered 500. Other methods are answered 501 without calling it; a
  // malformed request 400, an oversized header section 431.
  using Handler = std::function<void(HttpExchange&)>;
  // Receives one line per answered request and per dropped client; may be
  // empty (no line is made).
  using RequestLog = std::function<void(const std::string&)>;
  // Receives what an operator should see: clients dropped to make room, and
  // what escaped a handler.
  using Notice = std::function<void(const std::string&)>;
  // Whether a POST's body is read beside the other connections before its
  // turn (given method, target, client address), so a slow sender holds
  // nobody; otherwise the handler's read_body() reads it in its turn. May be empty.
  using EarlyBody = std::function<bool(const std::string& method, const std::string& target,
                                       const std::string& client_ip)>;
  // Told of each answer the transport gives itself (400, 431, 501). May be empty.
  using OwnAnswer = std::function<void(const TransportAnswer&)>;

  HttpListener(HttpLimits limits, Handler handler, RequestLog request_log, Notice notice,
               EarlyBody early_body = {}, OwnAnswer own_answer = {});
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
