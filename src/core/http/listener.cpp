#include "core/http/listener.h"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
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

}  // namespace

struct HttpListener::Impl {
  HttpLimits limits;
  Handler handler;
  RequestLog request_log;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};

  void serve_connection(tcp::socket socket);
  void close_connection(beast::tcp_stream& stream);
};

namespace {

class BeastExchange : public HttpExchange {
 public:
  BeastExchange(asio::io_context& io, const HttpLimits& limits, beast::tcp_stream& stream,
                beast::flat_buffer& buffer, RequestParser& parser, std::string client_ip,
                const HttpListener::RequestLog& request_log)
      : io_(io),
        limits_(limits),
        stream_(stream),
        buffer_(buffer),
        parser_(parser),
        method_(parser.get().method_string()),
        target_(parser.get().target()),
        client_ip_(std::move(client_ip)),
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
    if (!parser_.is_done()) {
      send_continue_if_expected();
      parser_.body_limit(limits_.max_body_bytes);
      stream_.expires_after(limits_.read_timeout);
      beast::error_code error = run_until_done(
          io_, [&](auto done) { http::async_read(stream_, buffer_, parser_, std::move(done)); });
      if (error == http::error::body_limit)
        throw RequestBodyTooLarge(
            fmt::format("the request body is above the limit of {} bytes", limits_.max_body_bytes));
      if (error) throw std::runtime_error("the request body could not be read: " + error.message());
    }
    return std::move(parser_.get().body());
  }

  // A client that asked for it sends the body only after "100 Continue".
  void send_continue_if_expected() {
    auto expect = parser_.get().find(http::field::expect);
    if (expect == parser_.get().end() || !beast::iequals(expect->value(), "100-continue")) return;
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

void HttpListener::Impl::serve_connection(tcp::socket socket) {
  beast::error_code ignored;
  std::string client_ip = socket.remote_endpoint(ignored).address().to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  RequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  // The announced length is judged when the body is asked for, after the
  // access check. (An empty optional here would refuse every body.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());

  stream.expires_after(limits.read_timeout);
  beast::error_code error = run_until_done(
      io, [&](auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
  if (error && client_went_away(error)) {
    request_log(fmt::format("{} - client dropped: {}", client_ip, error.message()));
    close_connection(stream);
    return;
  }
  BeastExchange exchange(io, limits, stream, buffer, parser, client_ip, request_log);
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
  close_connection(stream);
}

// Ends our side, then takes in what the client still sends until it closes
// (bounded in size and time), so the answer is not lost to a reset.
void HttpListener::Impl::close_connection(beast::tcp_stream& stream) {
  beast::error_code error;
  stream.socket().shutdown(tcp::socket::shutdown_send, error);
  std::vector<char> scratch(64 * 1024);
  std::size_t drained = 0;
  stream.expires_after(limits.read_timeout);
  while (!error && drained < kDrainBytes) {
    std::size_t got = 0;
    error = run_until_done(io, [&](auto done) {
      stream.async_read_some(asio::buffer(scratch),
                             [&got, done = std::move(done)](beast::error_code e, std::size_t n) {
                               got = n;
                               done(e);
                             });
    });
    drained += got;
  }
  stream.socket().close(error);
}

HttpListener::HttpListener(HttpLimits limits, Handler handler, RequestLog request_log)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->handler = std::move(handler);
  impl_->request_log = std::move(request_log);
}

HttpListener::~HttpListener() = default;

void HttpListener::open(unsigned short port) {
  tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

unsigned short HttpListener::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpListener::serve() {
  while (!impl_->stopping) {
    tcp::socket socket(impl_->io);
    beast::error_code error = run_until_done(
        impl_->io, [&](auto done) { impl_->acceptor.async_accept(socket, std::move(done)); });
    if (impl_->stopping) return;
    if (error == asio::error::connection_aborted) continue;
    if (error) throw boost::system::system_error(error);
    impl_->serve_connection(std::move(socket));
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
