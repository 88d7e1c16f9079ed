#pragma once

// The HttpExchange of one request read by Beast's parser: its head read
// first (by the listener beside the other connections, or by read_head()), its
// body read within the limits when the handler asks for it (after "100
// Continue" to a client that expects it), its answer written. The bytes come
// from and go to a ClientBytes: the client's connection in the listener, or
// memory in the fuzzer.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/http/exchange.h"

namespace veltrin {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The client's end of one connection, as bytes.
class ClientBytes {
 public:
  virtual ~ClientBytes() = default;

  // Starts anew the time within which the reads and writes that follow must end.
  virtual void limit_time(std::chrono::milliseconds limit) = 0;
  // Receives at least one byte into `into`, or none and why: the client ended
  // (boost::asio::error::eof), the time ran out, the connection failed.
  virtual std::size_t read_some(boost::asio::mutable_buffer into,
                                boost::beast::error_code& error) = 0;
  // Sends the first of `bytes`, at least one, or none and why.
  virtual std::size_t write_some(const std::vector<boost::asio::const_buffer>& bytes,
                                 boost::beast::error_code& error) = 0;
};

// Readies `parser` for a head: the header section within its limit, the body
// not yet judged (its announced length is, when it is asked for, after the
// access check).
void prepare_for_head(RequestParser& parser, const HttpLimits& limits);

// Readies `parser` and `buffer` for the body whose head is in `parser`: the
// body limit, and room to read it in large pieces (not the few hundred bytes
// a buffer sized for the head would take at a time).
void prepare_for_body(RequestParser& parser, boost::beast::flat_buffer& buffer,
                      const HttpLimits& limits);

// Reads a head into a new `parser` within the read time-out; what comes past
// it stays in `buffer`. Returns how reading ended (Beast's error: header_limit
// for an oversized header section, another for a malformed one or a client
// that ended first).
boost::beast::error_code read_head(ClientBytes& client, boost::beast::flat_buffer& buffer,
                                   RequestParser& parser, const HttpLimits& limits);

// The value of the first header field `name` of the head in `parser` (any
// case), or nothing when there is none.
std::optional<std::string> header_value(const RequestParser& parser,
                                        boost::beast::string_view name);

// Whether the client sends the body only after "100 Continue".
bool expects_continue(const RequestParser& parser);

class BeastExchange : public HttpExchange {
 public:
  // Receives one line per answered request; may be empty (no line is made).
  using RequestLog = std::function<void(const std::string&)>;

  // The request whose head is in `parser`; `buffer` holds what came past it.
  // `body_error`: how reading the body before the request's turn ended, if
  // that failed.
  BeastExchange(ClientBytes& client, boost::beast::flat_buffer& buffer, RequestParser& parser,
                std::string client_ip, const HttpLimits& limits, RequestLog request_log,
                boost::beast::error_code body_error = {});

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& client_ip() const override { return client_ip_; }
  std::optional<std::string> header(const std::string& name) const override;
  std::string read_body() override;
  void respond(const HttpResponse& response) override;

  bool answered() const { return answered_; }

 private:
  void send_continue_if_expected();

  ClientBytes& client_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  std::string method_;
  std::string target_;
  std::string client_ip_;
  const HttpLimits& limits_;
  RequestLog request_log_;
  boost::beast::error_code body_error_;
  bool answered_ = false;
};

}  // namespace veltrin
