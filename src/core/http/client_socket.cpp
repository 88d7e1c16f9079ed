#include "core/http/client_socket.h"

#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <utility>

namespace veltrin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// The call's end as asio would tell it.
beast::error_code error_of(const net::SocketCall& call) {
  if (call.would_block) return asio::error::would_block;
  if (call.error != 0) return {call.error, asio::error::get_system_category()};
  return {};
}

}  // namespace

ClientSocket::ClientSocket(asio::io_context& io, net::SocketHandle handle)
    : io_(io), handle_(handle) {}

ClientSocket::ClientSocket(asio::io_context& io, asio::ip::tcp::socket registered)
    : io_(io), handle_(registered.native_handle()) {
  beast::error_code ignored;  // a call that must wait then waits in the reactor
  registered.non_blocking(true, ignored);
  stream_.emplace(std::move(registered));
}

ClientSocket::~ClientSocket() { close(); }

std::size_t ClientSocket::read_now(asio::mutable_buffer into, beast::error_code& error) {
  if (stream_) return stream_->socket().read_some(into, error);
  error = {};
  if (into.size() == 0) return 0;
  net::SocketCall call = net::receive_now(handle_, into.data(), into.size());
  error = error_of(call);
  if (!error && call.bytes == 0) error = asio::error::eof;
  return call.bytes;
}

std::size_t ClientSocket::write_now(const std::vector<asio::const_buffer>& bytes,
                                    beast::error_code& error) {
  if (stream_) return stream_->socket().write_some(bytes, error);
  std::array<std::pair<const void*, std::size_t>, 16> pieces;
  std::size_t count = 0;
  for (const asio::const_buffer& piece : bytes) {
    if (count == pieces.size()) break;
    pieces[count++] = {piece.data(), piece.size()};
  }
  net::SocketCall call = net::send_now(handle_, std::span(pieces.data(), count));
  error = error_of(call);
  return call.bytes;
}

std::size_t ClientSocket::bytes_waiting(beast::error_code& error) {
  if (stream_) return stream_->socket().available(error);
  net::SocketCall call = net::bytes_waiting(handle_);
  error = error_of(call);
  return call.bytes;
}

beast::tcp_stream& ClientSocket::stream() {
  if (stream_) return *stream_;
  asio::ip::tcp::socket socket(io_);
  // A socket already closed stays closed: its number may be another's by now.
  if (open_) {
    beast::error_code error;
    socket.assign(asio::ip::tcp::v4(), handle_, error);
    if (error) {
      // The waits on it then end with that error, as on any failed socket.
      net::close_socket(handle_);
      open_ = false;
    }
    // Its reads and writes that can be done at once go on being done without waiting.
    socket.non_blocking(true, error);
  }
  stream_.emplace(std::move(socket));
  return *stream_;
}

void ClientSocket::close() {
  if (!open_) return;
  open_ = false;
  if (stream_) {
    beast::error_code ignored;
    stream_->socket().close(ignored);
  } else {
    net::close_socket(handle_);
  }
}

}  // namespace veltrin
