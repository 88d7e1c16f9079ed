/*
 * Hides the differences between Winsock and POSIX sockets behind a few blocking calls. The unnamed
 * namespace defines the same helpers and constants once per platform, and the public functions
 * below are written once on top of them. Failures in connecting, sending and receiving become
 * std::runtime_error, while interrupted calls in the send and receive loops are tried again. A
 * handle from `connect_to_loopback` belongs to the caller, who must pass it to `close_socket`.
 */
#include "support/socket_calls.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace veltrin::test {
namespace {

#ifdef _WIN32

SocketHandle open_tcp_socket() {
  // Winsock must be started before any other socket call. The static does it once per process and
  // remembers the result, so after a failure each later call gives kNoSocket.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : kNoSocket;
}

std::string socket_error() { return "socket error " + std::to_string(WSAGetLastError()); }
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
constexpr int kNoSignal = 0;  // Windows raises none
constexpr int kShutSending = SD_SEND;

int wait_readable(SocketHandle socket, int timeout_ms) {
  WSAPOLLFD ready{socket, POLLRDNORM, 0};
  return ::WSAPoll(&ready, 1, timeout_ms);
}

#else

// SOCK_CLOEXEC keeps programs started by the tests from inheriting the socket; a copy in a child
// would hold the connection open after it is closed here.
SocketHandle open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
std::string socket_error() { return std::strerror(errno); }
bool interrupted() { return errno == EINTR; }
// Without this flag, sending to a peer that has closed raises SIGPIPE, which by default ends the
// process.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutSending = SHUT_WR;

int wait_readable(SocketHandle socket, int timeout_ms) {
  pollfd ready{socket, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms);
}

#endif

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

SocketHandle connect_to_loopback(int port) {
  SocketHandle socket = open_tcp_socket();
  if (socket == kNoSocket) throw std::runtime_error("socket: " + socket_error());
  sockaddr_in address = loopback(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Read before `close_socket`, which could overwrite the error.
    std::string cause = socket_error();
    close_socket(socket);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + cause);
  }
  return socket;
}

void close_socket(SocketHandle socket) {
#ifdef _WIN32
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

void send_all(SocketHandle socket, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    // The system may take only part of the data: if 4 of 10 bytes go out, the next round sends 6
    // from `data + 4`.
    auto n = ::send(socket, data + done, static_cast<int>(size - done), kNoSignal);
    if (n < 0 && interrupted()) continue;
    if (n <= 0) throw std::runtime_error("send: " + socket_error());
    done += static_cast<std::size_t>(n);
  }
}

void stop_sending(SocketHandle socket) { ::shutdown(socket, kShutSending); }

std::size_t receive_some(SocketHandle socket, char* into, std::size_t room, int timeout_ms) {
  while (true) {
    // A timeout of 0 or less throws at once; passed on to poll, a negative one would wait forever.
    int ready = timeout_ms > 0 ? wait_readable(socket, timeout_ms) : 0;
    // An interrupted wait starts over with the full timeout.
    if (ready < 0 && interrupted()) continue;
    if (ready <= 0) throw std::runtime_error("the server neither sent nor closed in time");
    auto n = ::recv(socket, into, static_cast<int>(room), 0);
    if (n < 0 && interrupted()) continue;
    if (n < 0) throw std::runtime_error("recv: " + socket_error());
    return static_cast<std::size_t>(n);
  }
}

int unused_port() {
  // Binding to port 0 lets the system pick a free port, and getsockname then writes the chosen one
  // into `address`.
  SocketHandle socket = open_tcp_socket();
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  close_socket(socket);
  return ntohs(address.sin_port);
}

}  // namespace veltrin::test
