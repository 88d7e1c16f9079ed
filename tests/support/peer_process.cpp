#include "support/peer_process.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/program_run.h"

namespace veltrin::test {
namespace {

// The system's Python: the one that sees Debian's packages (aiosmtpd).
constexpr const char* kPython = "/usr/bin/python3";

// Reads the first line; gives up after `timeout_ms` without output.
std::string first_line(int fd, int timeout_ms) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0) return line;
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{std::string(VELTRIN_PEERS_DIR) + "/" + script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  StartedProgram started = start_program(kPython, words);
  pid_ = started.pid;
  output_ = started.output;
  std::string line = first_line(output_, 20000);
  if (!line.starts_with("PORT ")) {
    stop();
    throw std::runtime_error(script + " did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  if (output_ >= 0) close(output_);
  output_ = -1;
}

int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace veltrin::test
