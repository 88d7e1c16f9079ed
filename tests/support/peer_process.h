#pragma once

// Real servers for tests, started from tests/peers/ with the system's Python
// and stopped when the object goes.

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/socket_calls.h"

namespace veltrin::test {

// Whether peers can be started here; when not, `kNoPeersReason` says why.
bool peers_can_run();
inline constexpr const char* kNoPeersReason =
    "needs a peer written in Python: a Windows test under Wine cannot read what a Linux "
    "program prints, so it cannot learn the peer's port";

class PeerProcess {
 public:
  // Starts tests/peers/{script} with `arguments` and waits for its "PORT n"
  // line. Throws std::runtime_error when it ends or stays silent instead.
  PeerProcess(const std::string& script, const std::vector<std::string>& arguments);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }

 private:
  void stop();

  StartedProgram process_;
  int port_ = 0;
};

}  // namespace veltrin::test
