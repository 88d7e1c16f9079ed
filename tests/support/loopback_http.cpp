/*
 * Sends raw request bytes to a server on loopback and turns what comes back into an `HttpAnswer`.
 * The http_* helpers build a request, pass it to `http_raw`, and that opens a connection, sends,
 * and reads until the server closes. Content-Length and chunked encoding are not looked at, so an
 * answer is complete only once the server closes its side. Reads go through `receive`, which
 * applies the connection's patience to each wait anew, not to the whole exchange.
 */
#include "support/loopback_http.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace veltrin::test {

LoopbackConnection::LoopbackConnection(int port, std::chrono::milliseconds patience)
    : socket_(connect_to_loopback(port)), patience_(patience) {}

LoopbackConnection::~LoopbackConnection() { close_socket(socket_); }

void LoopbackConnection::send(const std::string& bytes) {
  send_all(socket_, bytes.data(), bytes.size());
}

void LoopbackConnection::finish_sending() { stop_sending(socket_); }

// Reads byte by byte so that nothing after `marker` is taken from the socket; a later read starts
// right behind it. An empty marker returns at once without reading.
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
  // The loop ends when `receive` returns 0, the server's close; a timeout or socket error leaves
  // it as an exception and drops what was read so far.
  char chunk[65536];
  while (std::size_t n = receive(chunk, sizeof chunk)) received.append(chunk, n);
  return received;
}

std::size_t LoopbackConnection::receive(char* into, std::size_t room) {
  return receive_some(socket_, into, room, static_cast<int>(patience_.count()));
}

HttpAnswer LoopbackConnection::answer() { return parse_answer(read_until_closed()); }

HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer answer;
  std::size_t head_end = raw.find("\r\n\r\n");
  // Without the blank line that ends the head, the answer stays at its defaults: status 0, no
  // headers, empty body.
  if (head_end == std::string::npos) return answer;
  std::string head = raw.substr(0, head_end);
  answer.body = raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  std::size_t space = status_line.find(' ');
  // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200. Text there
  // that is no number makes std::stoi throw.
  if (space != std::string::npos) answer.status = std::stoi(status_line.substr(space + 1, 3));
  // `line_end` is the break before the next header line. It moves on before the colon check, so
  // `continue` cannot loop on the same line; npos means the last line is done.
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
    // A repeated header keeps only its last value; "X-Empty:" is stored as an empty string.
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
