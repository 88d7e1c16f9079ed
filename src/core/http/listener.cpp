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
#include "core/http/early_body_room.h"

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
  SocketBytes(asio::io_context& io, beast::tcp_stream& stream) : io_(io), stream_(stream) {}

  void limit_time(std::chrono::milliseconds limit) override {
    deadline_ = std::chrono::steady_clock::now() + limit;
  }
  std::size_t read_some(asio::mutable_buffer into, beast::error_code& error) override {
    if (!stream_.socket().non_blocking()) {  // a direct call could wait without a limit
      error = asio::error::would_block;
    } else if (std::size_t got = stream_.socket().read_some(into, error);
               error != asio::error::would_block) {
      return got;
    }
    stream_.expires_at(deadline_);
    return run_until_done(io_, error,
                          [&](auto done) { stream_.async_read_some(into, std::move(done)); });
  }
  std::size_t write_some(const std::vector<asio::const_buffer>& bytes,
                         beast::error_code& error) override {
    if (!stream_.socket().non_blocking()) {
      error = asio::error::would_block;
    } else if (std::size_t sent = stream_.socket().write_some(bytes, error);
               error != asio::error::would_block) {
      return sent;
    }
    stream_.expires_at(deadline_);
    return run_until_done(io_, error,
                          [&](auto done) { stream_.async_write_some(bytes, std::move(done)); });
  }

 private:
  asio::io_context& io_;
  beast::tcp_stream& stream_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now();
};

bool client_went_away(const beast::error_code& error) {
  return error == beast::error::timeout || error == http::error::end_of_stream ||
         error == asio::error::eof || error == asio::error::connection_reset ||
         error == http::error::partial_message;
}

// One client's connection from its accept to its close.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  beast::tcp_stream stream;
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

// inet_ntop formats through sprintf, a cost on every request.
std::string address_text(const asio::ip::address& address) {
  if (!address.is_v4()) return address.to_string();
  std::string text;
  for (unsigned char part : address.to_v4().to_bytes()) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text;
}

HttpResponse plain(unsigned status, std::string text) {
  return {status, "text/plain", std::move(text)};
}

std::string escaped_line(const HttpExchange& exchange, const std::string& what) {
  return fmt::format("{} - \"{} {}\": the request handler raised: {}", exchange.client_ip(),
                     exchange.method(), exchange.target(), what);
}

}  // namespace

void HttpListener::Impl::accept_next() {
  auto socket = std::make_shared<tcp::socket>(io);
  auto peer = std::make_shared<tcp::endpoint>();  // from the accept itself: no call to ask for it
  acceptor.async_accept(*socket, *peer, [this, socket, peer](beast::error_code error) {
    if (stopping || error == asio::error::operation_aborted) return;
    if (!error) {
      make_room();
      auto connection = std::make_shared<Connection>(std::move(*socket));
      connection->client_ip = address_text(peer->address());
      // Reads and writes that can be done at once are then done without waiting (SocketBytes).
      beast::error_code ignored;
      connection->stream.socket().non_blocking(true, ignored);
      read_header(connection);
    }
    // A failed accept (a client gone before it) ends only that client. The next
    // accept comes after the requests already in are answered: trying it
    // first would keep their clients waiting for one more system call.
    asio::post(io, [this] { accept_next(); });
  });
}

// Reads the header section within the read time-out, beside every other
// connection; the connection then waits its turn in `ready`. A header section
// already there is taken at once, without arming a timer for it.
void HttpListener::Impl::read_header(const ConnectionPtr& connection) {
  RequestParser& parser = connection->parser;
  prepare_for_head(parser, limits);
  beast::error_code error = asio::error::would_block;
  if (connection->stream.socket().non_blocking())
    http::read_header(connection->stream.socket(), connection->buffer, parser, error);
  if (error != asio::error::would_block) {
    header_read(connection, error);
    return;
  }
  auto position = reading.insert(reading.end(), connection);
  connection->stream.expires_after(limits.read_timeout);
  http::async_read_header(connection->stream, connection->buffer, parser,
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
    beast::error_code ignored;
    connection->stream.socket().close(ignored);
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
    connection->stream.expires_after(limits.read_timeout);
    http::async_read(connection->stream, connection->buffer, connection->parser,
                     [in](beast::error_code error, std::size_t) { in(error); });
  };
  if (!expects_continue(connection->parser)) {
    read();
    return;
  }
  connection->stream.expires_after(limits.read_timeout);
  http::async_write(connection->stream, connection->interim,
                    [in, read](beast::error_code error, std::size_t) {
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
  beast::error_code ignored;
  oldest->stream.socket().close(ignored);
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
  SocketBytes client(io, connection.stream);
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
  connection->stream.async_read_some(asio::buffer(into),
                                     [connection, &into](beast::error_code error, std::size_t got) {
                                       connection->drained += got;
                                       if (!error && connection->drained < kDrainBytes) {
                                         drain(connection, into);
                                         return;
                                       }
                                       beast::error_code ignored;
                                       connection->stream.socket().close(ignored);
                                     });
}

}  // namespace

// A request read whole with nothing after it is closed at once: no unread
// byte can turn the close into a reset. Otherwise ends our side, then drains,
// so the answer is not lost to a reset; that goes on beside the next requests.
void HttpListener::Impl::close_connection(const ConnectionPtr& connection) {
  beast::error_code ignored;
  if (connection->parser.is_done() && connection->buffer.size() == 0) {
    beast::error_code unknown;
    if (connection->stream.socket().available(unknown) == 0 && !unknown) {
      connection->stream.socket().close(ignored);
      return;
    }
  }
  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection->stream.expires_after(limits.read_timeout);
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
