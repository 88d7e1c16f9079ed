#pragma once

// A certificate authority of the test's own, and server certificates it signs,
// made with the openssl command in a folder of the test.

#include <filesystem>
#include <string>

namespace veltrin::test {

struct ServerCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

class TestCa {
 public:
  // Makes the authority's key and certificate in `folder`.
  explicit TestCa(std::filesystem::path folder);

  // A certificate for `subject_alt_names` ("DNS:localhost,IP:127.0.0.1"),
  // signed by this authority and stored under `name` in the folder.
  ServerCertificate issue(const std::string& name, const std::string& subject_alt_names) const;

  const std::filesystem::path& certificate() const { return certificate_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path certificate_;
  std::filesystem::path key_;
};

}  // namespace veltrin::test
