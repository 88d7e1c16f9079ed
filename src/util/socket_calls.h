#pragma once

// The few socket calls the HTTP server makes itself, without its reactor:
// a connection whose request is already in when it is accepted is answered
// and closed with plain non-blocking calls, saving the reactor's system calls
// to register it, set it non-blocking and let it go.

#include <cstddef>
#include <span>
#include <string>
#include <utility>

namespace veltrin::net {

#ifdef _WIN32
using SocketHandle = unsigned long long;  // SOCKET
#else
using SocketHandle = int;
#endif

// How a call ended: `error` is the system's code (0 when it worked, errno or
// WSAGetLastError()); `would_block` when it could not be done without waiting.
struct SocketCall {
  std::size_t bytes = 0;
  bool would_block = false;
  int error = 0;
};

#ifndef _WIN32
// A connection taken from a listening socket, already non-blocking, and the
// client's address as text ("127.0.0.1"; IPv6 in its standard form).
struct AcceptedSocket {
  SocketHandle handle{};
  std::string address;
};

// Takes one waiting connection off `listening` (itself non-blocking). Not on
// Windows, where the reactor cannot wait on a listening socket and accepts itself.
SocketCall accept_connection(SocketHandle listening, AcceptedSocket& accepted);
#endif

// Receives what is there, up to `size` bytes; 0 bytes and no error: the client ended.
SocketCall receive_now(SocketHandle socket, void* into, std::size_t size);
// Sends what the socket takes of `pieces` at once, in order (of many pieces,
// the first 16 at most).
SocketCall send_now(SocketHandle socket,
                    std::span<const std::pair<const void*, std::size_t>> pieces);
// Bytes received and not yet read.
SocketCall bytes_waiting(SocketHandle socket);
void close_socket(SocketHandle socket);

}  // namespace veltrin::net
