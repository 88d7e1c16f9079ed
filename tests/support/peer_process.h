#pragma once

// Real servers for tests, started from tests/peers/ with the system's Python
// and stopped when the object goes.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/socket_calls.h"
#include "support/temp_folder.h"

namespace veltrin::test {

// Whether peers can be started here; when not, `kNoPeersReason` says why.
bool peers_can_run();
inline constexpr const char* kNoPeersReason =
    "needs a peer written in Python, started on the Linux side: possible only under Wine, "
    "not on Windows itself";

// The name a test gives a peer in a URL or a mail server setting. Schannel,
// given a CA file, matches a certificate by DNS name only: under Wine it is
// "localhost", elsewhere the address the peers listen on.
std::string peer_host();

// curl's words for a post whose connection the peer reset (the peers' "reset"
// answer): Wine's sockets report that reset as an orderly close.
std::string reset_connection_words();

class PeerProcess {
 public:
  // Starts tests/peers/{script} with `arguments` and waits for its port.
  // Throws std::runtime_error when it ends or stays silent instead.
  PeerProcess(const std::string& script, const std::vector<std::string>& arguments);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }

 private:
  void stop();

  StartedProgram process_;
  // Under Wine: where the peer writes its port; removing it stops the peer.
  std::unique_ptr<TempFolder> control_;
  int port_ = 0;
};

}  // namespace veltrin::test
