/*
 * Starts smtp_peer.py with a command line built from the constructor's arguments, then reads back
 * the files found in the store folder. The folder is the only channel for received mail: each call
 * of `messages` or `envelopes` lists it afresh.
 */
#include "support/smtp_peers.h"

#include <algorithm>

namespace veltrin::test {

SmtpPeer::SmtpPeer(const std::filesystem::path& store, const std::string& mode,
                   const ServerCertificate* certificate, const std::string& user,
                   const std::string& password, int greeting,
                   const std::vector<std::string>& more_arguments)
    : store_(store) {
  std::filesystem::create_directories(store_);
  std::vector<std::string> arguments{
      "--store", store_.string(), "--mode", mode,         "--user",
      user,      "--password",    password, "--greeting", std::to_string(greeting)};
  // Without a certificate both options are left out altogether.
  if (certificate != nullptr) {
    arguments.insert(arguments.end(), {"--cert", certificate->certificate.string(), "--key",
                                       certificate->key.string()});
  }
  arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
  // Comes last because the PeerProcess constructor starts the server and returns only once its
  // port is known, or throws.
  process_ = std::make_unique<PeerProcess>("smtp_peer.py", arguments);
}

std::vector<std::string> SmtpPeer::files_with(const std::string& extension) const {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(store_)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path());
  }
  // Directory iteration has no set order. Sorting compares names as text, so 10.eml would come
  // before 9.eml; oldest first needs names that sort by arrival.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> contents;
  for (const auto& path : paths) contents.push_back(read_file(path));
  return contents;
}

std::vector<std::string> SmtpPeer::messages() const { return files_with(".eml"); }
std::vector<std::string> SmtpPeer::envelopes() const { return files_with(".json"); }

}  // namespace veltrin::test
