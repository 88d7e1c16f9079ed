#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace veltrin::test {

LoopbackConnection::LoopbackConnection(int port, std::chrono::milliseconds patience)
    : patience_(patience) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::string cause = std::strerror(errno);
    ::close(socket_);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + cause);
  }
}

LoopbackConnection::~LoopbackConnection() { ::close(socket_); }

void LoopbackConnection::send(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

void LoopbackConnection::finish_sending() { ::shutdown(socket_, SHUT_WR); }

std::string LoopbackConnection::read_until(const std::string& marker) {
  std::string received;
  while (received.find(marker) == std::string::npos) {
    char byte = 0;
    if (!receive(&byte, 1)) throw std::runtime_error("closed before: " + marker);
    received += byte;
  }
  return received;
}

std::string LoopbackConnection::read_until_closed() {
  std::string received;
  char chunk[65536];
  while (std::size_t n = receive(chunk, sizeof chunk)) received.append(chunk, n);
  return received;
}

std::size_t LoopbackConnection::receive(char* into, std::size_t room) {
  auto deadline = std::chrono::steady_clock::now() + patience_;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{socket_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
      throw std::runtime_error("the server neither sent nor closed in time");
    ssize_t n = ::recv(socket_, into, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
    return static_cast<std::size_t>(n);
  }
}

HttpAnswer LoopbackConnection::answer() { return parse_answer(read_until_closed()); }

HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer answer;
  std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  std::string head = raw.substr(0, head_end);
  answer.body = raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  std::size_t space = status_line.find(' ');
  if (space != std::string::npos) answer.status = std::stoi(status_line.substr(space + 1, 3));
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line =
        head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    answer.headers[name] = value == std::string::npos ? "" : line.substr(value);
  }
  return answer;
}

HttpAnswer http_raw(int port, const std::string& request) {
  LoopbackConnection connection(port);
  connection.send(request);
  return connection.answer();
}

HttpAnswer http_get(int port, const std::string& target) {
  return http_raw(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

HttpAnswer http_post(int port, const std::string& target, const std::string& body) {
  return http_raw(port, "POST " + target +
                            " HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                            "application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace veltrin::test
