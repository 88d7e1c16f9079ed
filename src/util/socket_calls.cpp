/*
 * Wraps the platform's socket calls so that each makes one attempt and reports through a
 * SocketCall, with a Winsock half and a POSIX half behind the same signatures. Failures go through
 * failed_call(), which separates "nothing possible right now" from real errors. The POSIX calls
 * that a signal can interrupt are repeated until they give another outcome. No state is kept
 * between calls, so the caller owns the handle and tracks how far a send has got.
 */
#include "util/socket_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace veltrin::net {
namespace {

// Pieces sent in one call; the caller sends the rest with the next.
constexpr std::size_t kMostPieces = 16;

#ifdef _WIN32
int last_error() { return WSAGetLastError(); }
bool is_would_block(int error) { return error == WSAEWOULDBLOCK; }
#else
int last_error() { return errno; }
bool is_would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
#endif

// Must run straight after the failed call, since another system call could overwrite the thread's
// error code. A would-block result leaves `error` at 0, so callers have to test both fields:
// EAGAIN gives would_block with error 0, ECONNRESET gives error ECONNRESET alone.
SocketCall failed_call() {
  int error = last_error();
  if (is_would_block(error)) return {.would_block = true};
  return {.error = error};
}

}  // namespace

#ifdef _WIN32

SocketCall receive_now(SocketHandle socket, void* into, std::size_t size) {
  int got = ::recv(socket, static_cast<char*>(into), static_cast<int>(size), 0);
  if (got == SOCKET_ERROR) return failed_call();
  return {.bytes = static_cast<std::size_t>(got)};
}

SocketCall send_now(SocketHandle socket,
                    std::span<const std::pair<const void*, std::size_t>> pieces) {
  std::array<WSABUF, kMostPieces> buffers;
  std::size_t count = std::min(pieces.size(), buffers.size());
  for (std::size_t at = 0; at < count; ++at)
    buffers[at] = {static_cast<ULONG>(pieces[at].second),
                   static_cast<char*>(const_cast<void*>(pieces[at].first))};
  // Without an overlapped structure WSASend finishes before returning, so `sent` is already filled
  // in.
  DWORD sent = 0;
  if (WSASend(socket, buffers.data(), static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0)
    return failed_call();
  return {.bytes = sent};
}

SocketCall bytes_waiting(SocketHandle socket) {
  u_long waiting = 0;
  if (ioctlsocket(socket, FIONREAD, &waiting) != 0) return failed_call();
  return {.bytes = waiting};
}

void close_socket(SocketHandle socket) { closesocket(socket); }

#else

namespace {

// Dotted decimal by hand: inet_ntop formats an IPv4 address through sprintf.
std::string address_text(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v4.sin_addr);
    std::string text;
    for (int at = 0; at < 4; ++at) {
      if (at > 0) text += '.';
      text += std::to_string(bytes[at]);
    }
    return text;
  }
  if (address.ss_family == AF_INET6) {
    char text[INET6_ADDRSTRLEN] = {};
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return text;
  }
  return "";
}

}  // namespace

SocketCall accept_connection(SocketHandle listening, AcceptedSocket& accepted) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int socket;
  do {
    // accept4 sets both flags as the socket is created, so no further call is needed and no child
    // process started in between can inherit it.
    socket = ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (socket < 0 && errno == EINTR);
  if (socket < 0) return failed_call();
  // Written on success only; after a failure `accepted` keeps its former contents.
  accepted = {socket, address_text(address)};
  return {};
}

SocketCall receive_now(SocketHandle socket, void* into, std::size_t size) {
  ssize_t got;
  do {
    got = ::recv(socket, into, size, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failed_call();
  return {.bytes = static_cast<std::size_t>(got)};
}

SocketCall send_now(SocketHandle socket,
                    std::span<const std::pair<const void*, std::size_t>> pieces) {
  std::array<iovec, kMostPieces> buffers;
  // With 20 pieces, count is 16 and the last four wait for another call. The returned byte total
  // may also end inside a piece, so the caller resumes by bytes, not by pieces.
  std::size_t count = std::min(pieces.size(), buffers.size());
  for (std::size_t at = 0; at < count; ++at)
    buffers[at] = {const_cast<void*>(pieces[at].first), pieces[at].second};
  msghdr message{};
  message.msg_iov = buffers.data();
  message.msg_iovlen = count;
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);  // a gone client is an error, not a signal
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return failed_call();
  return {.bytes = static_cast<std::size_t>(sent)};
}

SocketCall bytes_waiting(SocketHandle socket) {
  int waiting = 0;
  // A count of 0 does not tell an idle client from one that has ended; only receive_now() shows
  // that.
  if (::ioctl(socket, FIONREAD, &waiting) != 0) return failed_call();
  return {.bytes = static_cast<std::size_t>(waiting)};
}

// Not repeated on EINTR, unlike the calls above: Linux has released the descriptor by then, and a
// second close could hit one just given to another thread.
void close_socket(SocketHandle socket) { ::close(socket); }

#endif

}  // namespace veltrin::net
