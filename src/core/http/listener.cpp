#include "core/http/listener.h"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/beast_exchange.h"
#include "core/http/body_framing.h"
#include "core/http/client_socket.h"
#include "core/http/early_body_room.h"
#include "util/socket_calls.h"

namespace veltrin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// How much of an unread request is taken in after the answer, so that the
// client reads the answer instead of a connection reset.
constexpr std::size_t kDrainBytes = 1024 * 1024;

// Runs the io_context on this thread until the operation `start` begins has
// completed; returns the bytes it moved, and sets `error` to how it ended.
template <class Start>
std::size_t run_until_done(asio::io_context& io, beast::error_code& error, Start start) {
  std::optional<std::size_t> moved;
  start([&](beast::error_code ended, std::size_t bytes) {
    error = ended;
    moved = bytes;
  });
  io.restart();
  while (!moved) io.run_one();
  return *moved;
}

// A client's bytes over its connection, read and written on the serving
// thread while the other connections go on being served. What the socket
// takes or gives at once moves without a timer; only a wait arms one, to the
// deadline set by limit_time() (a timer per answer would cost more system
// calls than the answer itself).
class SocketBytes : public ClientBytes {
 public:
  SocketBytes(asio::io_context& io, ClientSocket& socket) : io_(io), socket_(socket) {}

  void limit_time(std::chrono::milliseconds limit) override {
    deadline_ = std::chrono::steady_clock::now() + limit;
  }
  std::size_t read_some(asio::mutable_buffer into, beast::error_code& error) override {
    if (std::size_t got = socket_.read_now(into, error); error != asio::error::would_block)
      return got;
    beast::tcp_stream& stream = socket_.stream();
    stream.expires_at(deadline_);
    return run_until_done(io_, error,
                          [&](auto done) { stream.async_read_some(into, std::move(done)); });
  }
  std::size_t write_some(const std::vector<asio::const_buffer>& bytes,
                         beast::error_code& error) override {
    if (std::size_t sent = socket_.write_now(bytes, error); error != asio::error::would_block)
      return sent;
    beast::tcp_stream& stream = socket_.stream();
    stream.expires_at(deadline_);
    return run_until_done(io_, error,
                          [&](auto done) { stream.async_write_some(bytes, std::move(done)); });
  }

 private:
  asio::io_context& io_;
  ClientSocket& socket_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now();
};

bool client_went_away(const beast::error_code& error) {
  return error == beast::error::timeout || error == http::error::end_of_stream ||
         error == asio::error::eof || error == asio::error::connection_reset ||
         error == http::error::partial_message;
}

// One client's connection from its accept to its close.
struct Connection {
  Connection(asio::io_context& io, net::SocketHandle handle, std::string client_ip)
      : socket(io, handle), client_ip(std::move(client_ip)) {}
  Connection(asio::io_context& io, tcp::socket registered, std::string client_ip)
      : socket(io, std::move(registered)), client_ip(std::move(client_ip)) {}

  ClientSocket socket;
  beast::flat_buffer buffer;
  RequestParser parser;
  std::string client_ip;
  beast::error_code header_error;  // how reading the header section ended
  beast::error_code body_error;    // how reading the body early ended
  std::size_t early_room = 0;      // of the early bodies' room, what this body holds
  http::response<http::empty_body> interim{http::status::continue_, 11};
  bool dropped = false;  // closed by us to make room
  std::size_t drained = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace

struct HttpListener::Impl {
  explicit Impl(const HttpLimits& limits)
      : limits(limits), early_room(limits.max_early_body_bytes, limits.max_body_bytes) {}

  HttpLimits limits;
  Handler handler;
  RequestLog request_log;
  Notice notice;
  EarlyBody early_body;
  OwnAnswer own_answer;
  // What every connection drains after its answer lands here, unread. Made
  // before `io`, so it outlives the reads still pending when `io` goes.
  std::vector<char> drain_buffer = std::vector<char>(64 * 1024);
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  // Connections whose header section is still coming, oldest first.
  std::list<ConnectionPtr> reading;
  // The room of the bodies read early, and how many connections there are
  // whose body is read early (waiting for room or reading).
  EarlyBodyRoom early_room;
  std::size_t early_bodies = 0;
  // Connections whose request is in (or failed), in that order: they are
  // handled one at a time.
  std::deque<ConnectionPtr> ready;
  std::optional<std::chrono::steady_clock::time_point> last_drop_line;
  std::size_t dropped_since_line = 0;

  void accept_next();
#ifndef _WIN32
  void accept_one();
#endif
  void read_header(const ConnectionPtr& connection);
  void header_read(const ConnectionPtr& connection, beast::error_code error);
  bool reads_body_early(const Connection& connection) const;
  void read_body_when_room(const ConnectionPtr& connection);
  void read_body(const ConnectionPtr& connection);
  void give_back_room(Connection& connection);
  void make_room();
  void serve_connection(Connection& connection);
  void answer_itself(BeastExchange& exchange, const RequestParser& parser, unsigned status,
                     const std::string& text);
  void close_connection(const ConnectionPtr& connection);
};

namespace {

HttpResponse plain(unsigned status, std::string text) {
  return {status, "text/plain", std::move(text)};
}

std::string escaped_line(const HttpExchange& exchange, const std::string& what) {
  return fmt::format("{} - \"{} {}\": the request handler raised: {}", exchange.client_ip(),
                     exchange.method(), exchange.target(), what);
}

}  // namespace

#ifdef _WIN32
// There the reactor cannot wait on a listening socket (its wait is a receive
// of no bytes): it accepts, and each connection is in the reactor from the start.
void HttpListener::Impl::accept_next() {
  auto socket = std::make_shared<tcp::socket>(io);
  auto peer = std::make_shared<tcp::endpoint>();
  acceptor.async_accept(*socket, *peer, [this, socket, peer](beast::error_code error) {
    if (stopping || error == asio::error::operation_aborted) return;
    if (!error) {
      make_room();
      read_header(
          std::make_shared<Connection>(io, std::move(*socket), peer->address().to_string()));
    }
    asio::post(io, [this] { accept_next(); });  // as below
  });
}
#else
// Waits until a client is waiting; the reactor then tells again at each wait
// while others are, so one connection a turn is taken.
void HttpListener::Impl::accept_next() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code error) {
    if (stopping || error == asio::error::operation_aborted) return;
    accept_one();
  });
}

// With a plain call, which gives the connection already non-blocking.
void HttpListener::Impl::accept_one() {
  net::AcceptedSocket accepted;
  net::SocketCall call = net::accept_connection(acceptor.native_handle(), accepted);
  if (!call.would_block && call.error == 0) {
    make_room();
    read_header(std::make_shared<Connection>(io, accepted.handle, std::move(accepted.address)));
  }
  // A failed accept (a client gone before it) ends only that client. The next
  // wait comes after the requests already in are answered: asking for it
  // first would keep their clients waiting for one more system call.
  asio::post(io, [this] { accept_next(); });
}
#endif

// Reads the header section within the read time-out, beside every other
// connection; the connection then waits its turn in `ready`. A header section
// already there is taken at once, without arming a timer for it.
void HttpListener::Impl::read_header(const ConnectionPtr& connection) {
  RequestParser& parser = connection->parser;
  prepare_for_head(parser, limits);
  beast::error_code error;
  http::read_header(connection->socket, connection->buffer, parser, error);
  if (error != asio::error::would_block) {
    header_read(connection, error);
    return;
  }
  auto position = reading.insert(reading.end(), connection);
  beast::tcp_stream& stream = connection->socket.stream();
  stream.expires_after(limits.read_timeout);
  http::async_read_header(stream, connection->buffer, parser,
                          [this, connection, position](beast::error_code error, std::size_t) {
                            if (connection->dropped) return;  // already taken out to make room
                            reading.erase(position);
                            header_read(connection, error);
                          });
}

void HttpListener::Impl::header_read(const ConnectionPtr& connection, beast::error_code error) {
  if (error && client_went_away(error)) {
    if (request_log)
      request_log(fmt::format("{} - client dropped: {}", connection->client_ip, error.message()));
    connection->socket.close();
    return;
  }
  connection->header_error = error;
  if (!error && reads_body_early(*connection)) {
    read_body_when_room(connection);
  } else {
    ready.push_back(connection);
  }
}

// A body the handler will not refuse unread: its owner wants it, and it is
// not announced above the limit (that one is answered 413 unread).
bool HttpListener::Impl::reads_body_early(const Connection& connection) const {
  const RequestParser& parser = connection.parser;
  if (!early_body || parser.is_done() || parser.get().method() != http::verb::post) return false;
  auto announced = parser.content_length();
  if (announced && *announced > limits.max_body_bytes) return false;
  // The parser takes framings the handler refuses unread ("5, 5", "gzip,
  // chunked", a Transfer-Encoding beside a Content-Length).
  BodyFraming framing = body_framing(header_value(parser, "Transfer-Encoding"),
                                     header_value(parser, "Content-Length"));
  if (framing != BodyFraming::length && framing != BodyFraming::chunked) return false;
  return early_body(std::string(parser.get().method_string()), std::string(parser.get().target()),
                    connection.client_ip);
}

// Early bodies share one room, so many large ones cannot fill the memory;
// a body that does not fit waits for the room the handled ones give back.
void HttpListener::Impl::read_body_when_room(const ConnectionPtr& connection) {
  auto announced = connection->parser.content_length();
  ++early_bodies;
  connection->early_room =
      early_room.ask(announced ? std::optional<std::uint64_t>(*announced) : std::nullopt,
                     [this, connection] { read_body(connection); });
}

// Within the read time-out, beside every other connection; then the
// connection waits its turn in `ready`, with the body or how reading it ended.
void HttpListener::Impl::read_body(const ConnectionPtr& connection) {
  auto in = [this, connection](beast::error_code error) {
    connection->body_error = error;
    --early_bodies;
    ready.push_back(connection);
  };
  auto read = [this, connection, in] {
    prepare_for_body(connection->parser, connection->buffer, limits);
    beast::tcp_stream& stream = connection->socket.stream();
    stream.expires_after(limits.read_timeout);
    http::async_read(stream, connection->buffer, connection->parser,
                     [in](beast::error_code error, std::size_t) { in(error); });
  };
  if (!expects_continue(connection->parser)) {
    read();
    return;
  }
  beast::tcp_stream& stream = connection->socket.stream();
  stream.expires_after(limits.read_timeout);
  http::async_write(stream, connection->interim, [in, read](beast::error_code error, std::size_t) {
    if (error) {
      in(error);
    } else {
      read();
    }
  });
}

void HttpListener::Impl::give_back_room(Connection& connection) {
  early_room.give_back(std::exchange(connection.early_room, 0));
}

// Beyond the cap on open connections the oldest one still sending its header
// section goes: idle clients cannot fill the server.
void HttpListener::Impl::make_room() {
  if (reading.size() + early_bodies + ready.size() < limits.max_connections || reading.empty())
    return;
  ConnectionPtr oldest = reading.front();
  reading.pop_front();
  oldest->dropped = true;
  oldest->socket.close();
  ++dropped_since_line;
  auto now = std::chrono::steady_clock::now();
  if (last_drop_line && now - *last_drop_line < std::chrono::minutes(1)) return;
  notice(fmt::format(
      "{} open connections: dropped the oldest idle one, from {} ({} dropped since the last "
      "such line; logged at most once a minute)",
      limits.max_connections, oldest->client_ip, dropped_since_line));
  dropped_since_line = 0;
  last_drop_line = now;
}

void HttpListener::Impl::serve_connection(Connection& connection) {
  beast::error_code error = connection.header_error;
  RequestParser& parser = connection.parser;
  SocketBytes client(io, connection.socket);
  BeastExchange exchange(client, connection.buffer, parser, connection.client_ip, limits,
                         request_log, connection.body_error);
  if (error == http::error::header_limit) {
    answer_itself(exchange, parser, 431, "Request Header Fields Too Large");
  } else if (error) {
    answer_itself(exchange, parser, 400, "Bad Request: " + error.message());
  } else if (parser.get().method() != http::verb::get &&
             parser.get().method() != http::verb::post) {
    answer_itself(exchange, parser, 501, "Not Implemented");
  } else {
    // The handler answers its own failures; whatever escapes it is logged,
    // still gets an answer below, and serving goes on.
    try {
      handler(exchange);
    } catch (const std::exception& escaped) {
      notice(escaped_line(exchange, escaped.what()));
    } catch (...) {
      notice(escaped_line(exchange, "an exception of no standard type"));
    }
    if (!exchange.answered()) exchange.respond(plain(500, "Internal Server Error"));
  }
}

void HttpListener::Impl::answer_itself(BeastExchange& exchange, const RequestParser& parser,
                                       unsigned status, const std::string& text) {
  exchange.respond(plain(status, text));
  if (!own_answer) return;
  // The request line is in the message once the parser got past it.
  own_answer({std::string(parser.get().method_string()), std::string(parser.get().target()),
              exchange.client_ip(), status, text});
}

namespace {

// Takes in what the client still sends, until it closes or the limits of
// size and time are reached; then closes.
void drain(const ConnectionPtr& connection, std::vector<char>& into) {
  connection->socket.stream().async_read_some(
      asio::buffer(into), [connection, &into](beast::error_code error, std::size_t got) {
        connection->drained += got;
        if (!error && connection->drained < kDrainBytes) {
          drain(connection, into);
          return;
        }
        connection->socket.close();
      });
}

}  // namespace

// A request read whole with nothing after it is closed at once: no unread
// byte can turn the close into a reset. Otherwise ends our side, then drains,
// so the answer is not lost to a reset; that goes on beside the next requests.
void HttpListener::Impl::close_connection(const ConnectionPtr& connection) {
  if (connection->parser.is_done() && connection->buffer.size() == 0) {
    beast::error_code unknown;
    if (connection->socket.bytes_waiting(unknown) == 0 && !unknown) {
      connection->socket.close();
      return;
    }
  }
  beast::tcp_stream& stream = connection->socket.stream();
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(limits.read_timeout);
  drain(connection, drain_buffer);
}

HttpListener::HttpListener(HttpLimits limits, Handler handler, RequestLog request_log,
                           Notice notice, EarlyBody early_body, OwnAnswer own_answer)
    : impl_(std::make_unique<Impl>(limits)) {
  impl_->own_answer = std::move(own_answer);
  impl_->handler = std::move(handler);
  impl_->request_log = std::move(request_log);
  impl_->notice = std::move(notice);
  impl_->early_body = std::move(early_body);
}

HttpListener::~HttpListener() = default;

void HttpListener::open(unsigned short port) {
  tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol());
#ifdef _WIN32
  // There SO_REUSEADDR would let the port be taken from a program listening
  // on it: claim it alone instead.
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
  acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
  boost::system::error_code error;
  acceptor.bind(endpoint, error);
#ifdef _WIN32
  // A port claimed alone by another socket answers "access denied" there.
  if (error == asio::error::access_denied) error = asio::error::address_in_use;
#endif
  // The same words on every system (Windows' own text for it is obscure).
  if (error == asio::error::address_in_use)
    throw PortInUse(
        fmt::format("port {} is in use by another program (bind: Address already in use)", port));
  if (error) throw boost::system::system_error(error, "bind");
  acceptor.listen(asio::socket_base::max_listen_connections);
#ifndef _WIN32
  acceptor.non_blocking(true);  // connections are taken with plain calls (accept_one)
#endif
}

unsigned short HttpListener::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpListener::serve() {
  impl_->accept_next();
  while (!impl_->stopping) {
    impl_->io.run_one();
    while (!impl_->ready.empty() && !impl_->stopping) {
      ConnectionPtr connection = impl_->ready.front();
      impl_->ready.pop_front();
      impl_->serve_connection(*connection);
      impl_->give_back_room(*connection);
      impl_->close_connection(connection);
    }
  }
}

void HttpListener::shut_down() {
  impl_->stopping = true;
  asio::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
}

}  // namespace veltrin
