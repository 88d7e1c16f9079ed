/*
 * Reads a request and writes its answer through ClientBytes, which an adapter makes look like a
 * synchronous stream to Beast. The head is parsed first with no limit on the body; the body is
 * read later, on demand, with the same parser and buffer, which may already hold its first bytes.
 * The answer bypasses Beast's serializer and goes to the client directly.
 */
#include "core/http/beast_exchange.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/http/answer_head.h"

namespace veltrin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Beast's synchronous stream over a ClientBytes.
class SyncStream {
 public:
  explicit SyncStream(ClientBytes& client) : client_(client) {}

  // Into the first buffer with room: Beast reads into one.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& error) {
    for (auto at = asio::buffer_sequence_begin(buffers); at != asio::buffer_sequence_end(buffers);
         ++at) {
      asio::mutable_buffer into(*at);
      if (into.size() != 0) return client_.read_some(into, error);
    }
    // No buffer has room: zero bytes without an error, since the client was not asked and has not
    // ended.
    error = {};
    return 0;
  }
  // May send only part; Beast then calls again with what is left.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& error) {
    // All of them in one write, as the answer's head and body go out together.
    std::vector<asio::const_buffer> bytes(asio::buffer_sequence_begin(buffers),
                                          asio::buffer_sequence_end(buffers));
    return client_.write_some(bytes, error);
  }

  // Beast's stream concepts require these throwing forms as well, though the calls in this file
  // pass an error code.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return or_throw([&](beast::error_code& error) { return read_some(buffers, error); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return or_throw([&](beast::error_code& error) { return write_some(buffers, error); });
  }

 private:
  template <class Operation>
  static std::size_t or_throw(Operation operation) {
    beast::error_code error;
    std::size_t bytes = operation(error);
    if (error) throw boost::system::system_error(error);
    return bytes;
  }

  ClientBytes& client_;
};

}  // namespace

void prepare_for_head(RequestParser& parser, const HttpLimits& limits) {
  // Both limits must stand before parsing starts: Beast compares an announced Content-Length with
  // the body limit as soon as the head ends, and would refuse a large one there, before a handler
  // could answer it.
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  // (An empty optional here would refuse every body.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

void prepare_for_body(RequestParser& parser, beast::flat_buffer& buffer, const HttpLimits& limits) {
  // Larger pieces than this save no more system calls worth the memory.
  constexpr std::uint64_t kReadPiece = 64 * 1024;
  parser.body_limit(limits.max_body_bytes);
  auto announced = parser.content_length();
  // A Content-Length of 500 asks for 500 bytes; one of 1000000, or a chunked body without a
  // length, asks for 65536. This comes on top of what the buffer already holds.
  std::uint64_t wanted = announced ? std::min<std::uint64_t>(*announced, kReadPiece) : kReadPiece;
  buffer.reserve(buffer.size() + static_cast<std::size_t>(wanted));
}

beast::error_code read_head(ClientBytes& client, beast::flat_buffer& buffer, RequestParser& parser,
                            const HttpLimits& limits) {
  prepare_for_head(parser, limits);
  // Set once for the whole head, not per read, so a client sending byte by byte gains no extra
  // time.
  client.limit_time(limits.read_timeout);
  SyncStream stream(client);
  beast::error_code error;
  http::read_header(stream, buffer, parser, error);
  return error;
}

std::optional<std::string> header_value(const RequestParser& parser,
                                        boost::beast::string_view name) {
  auto found = parser.get().find(name);
  if (found == parser.get().end()) return std::nullopt;
  return std::string(found->value());
}

bool expects_continue(const RequestParser& parser) {
  auto expect = parser.get().find(http::field::expect);
  return expect != parser.get().end() && beast::iequals(expect->value(), "100-continue");
}

// Method and target are copied out of the parser. The client, buffer, parser and limits are kept
// by reference and must outlive the exchange.
BeastExchange::BeastExchange(ClientBytes& client, beast::flat_buffer& buffer, RequestParser& parser,
                             std::string client_ip, const HttpLimits& limits,
                             RequestLog request_log, beast::error_code body_error)
    : client_(client),
      buffer_(buffer),
      parser_(parser),
      method_(parser.get().method_string()),
      target_(parser.get().target()),
      client_ip_(std::move(client_ip)),
      limits_(limits),
      request_log_(std::move(request_log)),
      body_error_(body_error) {}

std::optional<std::string> BeastExchange::header(const std::string& name) const {
  return header_value(parser_, name);
}

std::string BeastExchange::read_body() {
  // An announced length is judged here, before the client is told to continue, because no body
  // limit applied while the head was parsed.
  auto announced = parser_.content_length();
  if (announced && *announced > limits_.max_body_bytes)
    throw RequestBodyTooLarge(fmt::format("the request body of {} bytes is above the limit of {}",
                                          *announced, limits_.max_body_bytes));
  // An earlier failure takes the place of a read and is sorted below like a new one, so the
  // handler gets the same exceptions either way.
  beast::error_code error = body_error_;
  if (!error && !parser_.is_done()) {
    send_continue_if_expected();
    prepare_for_body(parser_, buffer_, limits_);
    // Starts the time anew, as sending the interim answer may have used up part of it.
    client_.limit_time(limits_.read_timeout);
    SyncStream stream(client_);
    http::read(stream, buffer_, parser_, error);
  }
  // Must come before the category test below: body_limit is in Beast's HTTP category too and would
  // otherwise be reported as a malformed body.
  if (error == http::error::body_limit)
    throw RequestBodyTooLarge(
        fmt::format("the request body is above the limit of {} bytes", limits_.max_body_bytes));
  // Moves the body out of the parser, so it can be fetched only once.
  if (!error) return std::move(parser_.get().body());
  const std::string failure = "the request body could not be read: " + error.message();
  // Errors of Beast's HTTP category are the parser's: the bytes broke the
  // framing (a bad chunk, a body the client ended early). Others are the
  // connection's: a time-out, a reset.
  if (error.category() == http::make_error_code(http::error::bad_chunk).category())
    throw MalformedRequestBody(failure);
  throw std::runtime_error(failure);
}

void BeastExchange::send_continue_if_expected() {
  if (!expects_continue(parser_)) return;
  http::response<http::empty_body> interim{http::status::continue_, 11};
  client_.limit_time(limits_.read_timeout);
  SyncStream stream(client_);
  beast::error_code ignored;  // the body's read then fails
  http::write(stream, interim, ignored);
}

void BeastExchange::respond(const HttpResponse& response) {
  if (answered_) return;
  // Set before writing, so an answer that breaks off halfway still counts and no second head can
  // follow its bytes.
  answered_ = true;
  const std::string head = answer_head(response);
  const std::size_t total = head.size() + response.body.size();
  client_.limit_time(limits_.read_timeout);
  beast::error_code error;
  // Each write sends at least one byte or sets the error, so the loop ends. With a head of 100
  // bytes and a body of 50, a first write of 120 leaves the head out of the next round and starts
  // the body at offset 20, with 30 bytes to go.
  for (std::size_t sent = 0; sent < total && !error;) {
    std::vector<asio::const_buffer> rest;
    if (sent < head.size()) rest.push_back(asio::buffer(head) + sent);
    rest.push_back(asio::buffer(response.body) + (sent > head.size() ? sent - head.size() : 0));
    sent += client_.write_some(rest, error);
  }
  if (!request_log_) return;
  // The line is made even when sending failed; the reason then follows the status.
  request_log_(fmt::format("{} - \"{} {}\" {}{}", client_ip_, method_, target_, response.status,
                           error ? " not sent: " + error.message() : ""));
}

}  // namespace veltrin
