#pragma once

// The few socket calls the test helpers make, the same on Linux and Windows;
// the system's socket headers stay in the source file.

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrin::test {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // a SOCKET
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// A TCP connection to 127.0.0.1:port. Throws std::runtime_error with the cause.
SocketHandle connect_to_loopback(int port);
void close_socket(SocketHandle socket);
// Sends every byte (never raising a signal). Throws std::runtime_error.
void send_all(SocketHandle socket, const char* data, std::size_t size);
// Ends the sending side; the peer reads an end of stream.
void stop_sending(SocketHandle socket);
// Up to `room` bytes, 0 at the end of the stream, within `timeout_ms`.
// Throws std::runtime_error on an error or when nothing came in time.
std::size_t receive_some(SocketHandle socket, char* into, std::size_t room, int timeout_ms);
// A port on loopback that nothing listens on (bound, then released).
int unused_port();

}  // namespace veltrin::test
