#include "support/peer_process.h"

#include <stdexcept>

#ifndef _WIN32
#include <signal.h>
#endif

namespace veltrin::test {
namespace {

// The system's Python: the one that sees Debian's packages (aiosmtpd).
constexpr const char* kPython = "/usr/bin/python3";

// Reads the first line; gives up after `timeout_ms` without output.
std::string first_line(const StartedProgram& process, int timeout_ms) {
  std::string output;
  while (output.find('\n') == std::string::npos) {
    std::size_t before = output.size();
    if (!read_output(process, output, timeout_ms) || output.size() == before) break;
  }
  return output.substr(0, output.find('\n'));
}

}  // namespace

bool peers_can_run() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& arguments) {
  if (!peers_can_run()) throw std::runtime_error(kNoPeersReason);
  std::vector<std::string> words{std::string(VELTRIN_PEERS_DIR) + "/" + script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  process_ = start_program(kPython, words);
  std::string line = first_line(process_, 20000);
  if (!line.starts_with("PORT ")) {
    stop();
    throw std::runtime_error(script + " did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
#ifndef _WIN32
  // A peer ends cleanly on SIGTERM, so that what it keeps is written.
  if (process_.pid > 0) {
    kill(process_.pid, SIGTERM);
    wait_for_exit(process_);
  }
#endif
  kill_program(process_);
}

}  // namespace veltrin::test
