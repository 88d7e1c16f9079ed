#include "core/http/listener.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace veltrin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using RequestParser = http::request_parser<http::string_body>;

// How much of an unread request is taken in after the answer, so that the
// client reads the answer instead of a connection reset.
constexpr std::size_t kDrainBytes = 1024 * 1024;

// Runs the io_context on this thread until the operation `start` begins has
// completed; its error is the result.
template <class Start>
beast::error_code run_until_done(asio::io_context& io, Start start) {
  std::optional<beast::error_code> result;
  start([&result](beast::error_code error, auto&&...) { result = error; });
  io.restart();
  while (!result) io.run_one();
  return *result;
}

bool client_went_away(const beast::error_code& error) {
  return error == beast::error::timeout || error == http::error::end_of_stream ||
         error == asio::error::eof || error == asio::error::connection_reset ||
         error == http::error::partial_message;
}

// A client that asked for it sends the body only after "100 Continue".
bool expects_continue(const RequestParser& parser) {
  auto expect = parser.get().find(http::field::expect);
  return expect != parser.get().end() && beast::iequals(expect->value(), "100-continue");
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
  HttpLimits limits;
  Handler handler;
  RequestLog request_log;
  Notice notice;
  EarlyBody early_body;
  // What every connection drains after its answer lands here, unread. Made
  // before `io`, so it outlives the reads still pending when `io` goes.
  std::vector<char> drain_buffer = std::vector<char>(64 * 1024);
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  // Connections whose header section is still coming, oldest first.
  std::list<ConnectionPtr> reading;
  // Connections whose body is read early: waiting for room, oldest first, and
  // how many of them there are in all (waiting or reading).
  std::deque<ConnectionPtr> waiting_for_room;
  std::size_t early_bodies = 0;
  std::size_t early_room_taken = 0;
  // Connections whose request is in (or failed), in that order: they are
  // handled one at a time.
  std::deque<ConnectionPtr> ready;
  std::optional<std::chrono::steady_clock::time_point> last_drop_line;
  std::size_t dropped_since_line = 0;

  void accept_next();
  void read_header(const ConnectionPtr& connection);
  bool reads_body_early(const Connection& connection) const;
  void read_body_when_room(const ConnectionPtr& connection);
  void start_waiting_bodies();
  void read_body(const ConnectionPtr& connection);
  void give_back_room(Connection& connection);
  void make_room();
  void serve_connection(Connection& connection);
  void close_connection(const ConnectionPtr& connection);
};

namespace {

class BeastExchange : public HttpExchange {
 public:
  BeastExchange(asio::io_context& io, const HttpLimits& limits, Connection& connection,
                const HttpListener::RequestLog& request_log)
      : io_(io),
        limits_(limits),
        stream_(connection.stream),
        buffer_(connection.buffer),
        parser_(connection.parser),
        body_error_(connection.body_error),
        method_(parser_.get().method_string()),
        target_(parser_.get().target()),
        client_ip_(connection.client_ip),
        request_log_(request_log) {}

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& client_ip() const override { return client_ip_; }
  bool answered() const { return answered_; }

  std::optional<std::string> header(const std::string& name) const override {
    auto found = parser_.get().find(name);
    if (found == parser_.get().end()) return std::nullopt;
    return std::string(found->value());
  }

  std::string read_body() override {
    auto announced = parser_.content_length();
    if (announced && *announced > limits_.max_body_bytes)
      throw RequestBodyTooLarge(fmt::format("the request body of {} bytes is above the limit of {}",
                                            *announced, limits_.max_body_bytes));
    beast::error_code error = body_error_;
    if (!error && !parser_.is_done()) {
      send_continue_if_expected();
      parser_.body_limit(limits_.max_body_bytes);
      stream_.expires_after(limits_.read_timeout);
      error = run_until_done(
          io_, [&](auto done) { http::async_read(stream_, buffer_, parser_, std::move(done)); });
    }
    if (error == http::error::body_limit)
      throw RequestBodyTooLarge(
          fmt::format("the request body is above the limit of {} bytes", limits_.max_body_bytes));
    if (error) throw std::runtime_error("the request body could not be read: " + error.message());
    return std::move(parser_.get().body());
  }

  void send_continue_if_expected() {
    if (!expects_continue(parser_)) return;
    http::response<http::empty_body> interim{http::status::continue_, 11};
    stream_.expires_after(limits_.read_timeout);
    run_until_done(io_, [&](auto done) { http::async_write(stream_, interim, std::move(done)); });
  }

  void respond(const HttpResponse& response) override {
    if (answered_) return;
    answered_ = true;
    http::response<http::string_body> message{static_cast<http::status>(response.status), 10};
    message.set(http::field::server, "Veltrin");
    message.set(http::field::content_type, response.content_type);
    message.set(http::field::connection, "close");
    for (const auto& [name, value] : response.headers) message.set(name, value);
    message.body() = response.body;
    message.prepare_payload();
    stream_.expires_after(limits_.read_timeout);
    beast::error_code error = run_until_done(
        io_, [&](auto done) { http::async_write(stream_, message, std::move(done)); });
    request_log_(fmt::format("{} - \"{} {}\" {}{}", client_ip_, method_, target_, response.status,
                             error ? " not sent: " + error.message() : ""));
  }

 private:
  asio::io_context& io_;
  const HttpLimits& limits_;
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  beast::error_code body_error_;  // how reading the body early ended
  std::string method_;
  std::string target_;
  std::string client_ip_;
  const HttpListener::RequestLog& request_log_;
  bool answered_ = false;
};

HttpResponse plain(unsigned status, std::string text) {
  return {status, "text/plain", std::move(text)};
}

}  // namespace

void HttpListener::Impl::accept_next() {
  auto socket = std::make_shared<tcp::socket>(io);
  acceptor.async_accept(*socket, [this, socket](beast::error_code error) {
    if (stopping || error == asio::error::operation_aborted) return;
    if (!error) {
      make_room();
      auto connection = std::make_shared<Connection>(std::move(*socket));
      beast::error_code ignored;
      connection->client_ip =
          connection->stream.socket().remote_endpoint(ignored).address().to_string();
      read_header(connection);
    }
    accept_next();  // a failed accept (a client gone before it) ends only that client
  });
}

// Reads the header section within the read time-out, beside every other
// connection; the connection then waits its turn in `ready`.
void HttpListener::Impl::read_header(const ConnectionPtr& connection) {
  RequestParser& parser = connection->parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  // The announced length is judged when the body is asked for, after the
  // access check. (An empty optional here would refuse every body.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  auto position = reading.insert(reading.end(), connection);
  connection->stream.expires_after(limits.read_timeout);
  http::async_read_header(connection->stream, connection->buffer, parser,
                          [this, connection, position](beast::error_code error, std::size_t) {
                            if (connection->dropped) return;  // already taken out to make room
                            reading.erase(position);
                            if (error && client_went_away(error)) {
                              request_log(fmt::format("{} - client dropped: {}",
                                                      connection->client_ip, error.message()));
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
                          });
}

// A body the handler will not refuse unread: its owner wants it, and it is
// not announced above the limit (that one is answered 413 unread).
bool HttpListener::Impl::reads_body_early(const Connection& connection) const {
  const RequestParser& parser = connection.parser;
  if (!early_body || parser.is_done() || parser.get().method() != http::verb::post) return false;
  auto announced = parser.content_length();
  if (announced && *announced > limits.max_body_bytes) return false;
  // The parser lets a list of equal lengths ("5, 5") through; the handler
  // refuses it unread.
  auto length = parser.get().find(http::field::content_length);
  if (length != parser.get().end() && !std::all_of(length->value().begin(), length->value().end(),
                                                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return early_body(std::string(parser.get().method_string()), std::string(parser.get().target()),
                    connection.client_ip);
}

// Early bodies share one room, so many large ones cannot fill the memory;
// a body that does not fit waits for the room the handled ones give back.
void HttpListener::Impl::read_body_when_room(const ConnectionPtr& connection) {
  auto announced = connection->parser.content_length();
  connection->early_room = announced ? static_cast<std::size_t>(*announced) : limits.max_body_bytes;
  ++early_bodies;
  waiting_for_room.push_back(connection);
  start_waiting_bodies();
}

void HttpListener::Impl::start_waiting_bodies() {
  while (!waiting_for_room.empty()) {
    ConnectionPtr next = waiting_for_room.front();
    // A body larger than the whole room is read alone.
    if (early_room_taken != 0 && early_room_taken + next->early_room > limits.max_early_body_bytes)
      return;
    waiting_for_room.pop_front();
    early_room_taken += next->early_room;
    read_body(next);
  }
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
    connection->parser.body_limit(limits.max_body_bytes);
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
  if (connection.early_room == 0) return;
  early_room_taken -= connection.early_room;
  connection.early_room = 0;
  start_waiting_bodies();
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
  BeastExchange exchange(io, limits, connection, request_log);
  if (error == http::error::header_limit) {
    exchange.respond(plain(431, "Request Header Fields Too Large"));
  } else if (error) {
    exchange.respond(plain(400, "Bad Request: " + error.message()));
  } else if (parser.get().method() != http::verb::get &&
             parser.get().method() != http::verb::post) {
    exchange.respond(plain(501, "Not Implemented"));
  } else {
    try {
      handler(exchange);
    } catch (...) {
      // The handler answers its own failures; whatever escapes it still gets
      // an answer below, and serving goes on.
    }
    if (!exchange.answered()) exchange.respond(plain(500, "Internal Server Error"));
  }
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

// Ends our side, then drains, so the answer is not lost to a reset. Goes on
// beside the next requests.
void HttpListener::Impl::close_connection(const ConnectionPtr& connection) {
  beast::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection->stream.expires_after(limits.read_timeout);
  drain(connection, drain_buffer);
}

HttpListener::HttpListener(HttpLimits limits, Handler handler, RequestLog request_log,
                           Notice notice, EarlyBody early_body)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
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
    throw PortInUse(fmt::format(
        "port {} is in use by another program (bind: Address already in use)", port));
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
