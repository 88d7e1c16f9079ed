#pragma once

// Real servers for tests, started from tests/peers/ with the system's Python
// and stopped when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrin::test {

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

  pid_t pid_ = 0;
  int output_ = -1;
  int port_ = 0;
};

// A port on loopback that nothing listens on (bound, then released).
int unused_port();

}  // namespace veltrin::test
