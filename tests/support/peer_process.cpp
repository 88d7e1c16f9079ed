#include "support/peer_process.h"

#include <stdexcept>

#include "support/linux_side.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace veltrin::test {
namespace {

// The system's Python: the one that sees Debian's packages (aiosmtpd).
constexpr const char* kPython = "/usr/bin/python3";

#ifdef _WIN32

std::filesystem::path port_file(const TempFolder& control) { return control.path() / "port"; }

#else

// Reads the first line; gives up after `timeout_ms` without output.
std::string first_line(const StartedProgram& process, int timeout_ms) {
  std::string output;
  while (output.find('\n') == std::string::npos) {
    std::size_t before = output.size();
    if (!read_output(process, output, timeout_ms) || output.size() == before) break;
  }
  return output.substr(0, output.find('\n'));
}

#endif

}  // namespace

bool peers_can_run() { return linux_side_reachable(); }

std::string peer_host() {
#ifdef _WIN32
  return "localhost";
#else
  return "127.0.0.1";
#endif
}

std::string reset_connection_words() {
#ifdef _WIN32
  return "Empty reply from server";
#else
  return "Recv failure: Connection reset by peer";
#endif
}

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& arguments) {
  if (!peers_can_run()) throw std::runtime_error(kNoPeersReason);
  std::vector<std::string> words{std::string(VELTRIN_PEERS_DIR) + "/" + script};
  words.insert(words.end(), arguments.begin(), arguments.end());
#ifdef _WIN32
  // Wine hands back neither the peer's output nor its end: it writes its
  // port to a file and stops when that file is removed.
  control_ = std::make_unique<TempFolder>();
  words.insert(words.end(), {"--port-file", port_file(*control_).string()});
  start_on_linux_side(kPython, words);
  if (!wait_for_file(port_file(*control_), 20000)) {
    control_.reset();
    throw std::runtime_error(script + " did not write its port within 20 s");
  }
  port_ = std::stoi(read_file(port_file(*control_)));
#else
  process_ = start_program(kPython, words);
  std::string line = first_line(process_, 20000);
  if (!line.starts_with("PORT ")) {
    stop();
    throw std::runtime_error(script + " did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
#endif
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
#ifdef _WIN32
  if (control_ == nullptr) return;
  std::filesystem::path file = port_file(*control_);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // Its folder goes only once the peer has let go of it.
  wait_for_file(file.string() + ".ended", 10000);
  control_.reset();
#else
  // A peer ends cleanly on SIGTERM, so that what it keeps is written.
  if (process_.pid > 0) {
    kill(process_.pid, SIGTERM);
    wait_for_exit(process_);
  }
  kill_program(process_);
#endif
}

}  // namespace veltrin::test
