#pragma once

// SMTP servers (aiosmtpd) on loopback for mail tests, each keeping what it
// receives in a folder of its own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace veltrin::test {

class SmtpPeer {
 public:
  // `mode` "implicit", "starttls" or "plain"; `certificate` for the TLS modes.
  // An empty `user`: a plain server that offers no authentication.
  // `more_arguments` go to the server as they are (--silent, --reply-delay S).
  SmtpPeer(const std::filesystem::path& store, const std::string& mode,
           const ServerCertificate* certificate, const std::string& user,
           const std::string& password, int greeting = 220,
           const std::vector<std::string>& more_arguments = {});

  int port() const { return process_->port(); }
  // The received messages' DATA bytes and envelopes (JSON), oldest first.
  std::vector<std::string> messages() const;
  std::vector<std::string> envelopes() const;

 private:
  std::vector<std::string> files_with(const std::string& extension) const;

  std::filesystem::path store_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace veltrin::test
