#pragma once

// A client's connection: plain non-blocking calls while nothing has to be
// waited for, the reactor (a Beast stream over the same socket) from the
// first wait on. Most requests are in when their connection is accepted and
// are answered before the socket would ever need the reactor.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <optional>
#include <vector>

#include "util/socket_calls.h"

namespace veltrin {

class ClientSocket {
 public:
  // Takes `handle`, a non-blocking socket, and closes it at the end.
  ClientSocket(boost::asio::io_context& io, net::SocketHandle handle);
  // Takes a socket already in the reactor.
  ClientSocket(boost::asio::io_context& io, boost::asio::ip::tcp::socket registered);
  ~ClientSocket();
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // What is there now, into `into`: asio's would_block when nothing is, eof
  // when the client ended.
  std::size_t read_now(boost::asio::mutable_buffer into, boost::beast::error_code& error);
  // What the socket takes of `bytes` now, or would_block.
  std::size_t write_now(const std::vector<boost::asio::const_buffer>& bytes,
                        boost::beast::error_code& error);
  // Bytes received and not yet read.
  std::size_t bytes_waiting(boost::beast::error_code& error);
  // The connection in the reactor, for waiting; registered at the first call.
  boost::beast::tcp_stream& stream();
  void close();

  // Beast's synchronous read, never waiting: into the first buffer with room.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::beast::error_code& error) {
    for (auto at = boost::asio::buffer_sequence_begin(buffers);
         at != boost::asio::buffer_sequence_end(buffers); ++at) {
      boost::asio::mutable_buffer into(*at);
      if (into.size() != 0) return read_now(into, error);
    }
    error = {};
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::beast::error_code error;
    std::size_t got = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return got;
  }

 private:
  boost::asio::io_context& io_;
  net::SocketHandle handle_;
  bool open_ = true;
  std::optional<boost::beast::tcp_stream> stream_;
};

}  // namespace veltrin
