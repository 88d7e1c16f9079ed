/*
 * Makes a short-lived certificate authority and server certificates by running the openssl command
 * on the Linux side, one process for each step. The constructor writes the self-signed root and
 * its key; issue signs with those two files, so they must stay in the folder as long as
 * certificates are issued. A command that fails throws with its output.
 */
#include "support/test_ca.h"

#include <stdexcept>

#include "support/linux_side.h"
#include "support/temp_folder.h"

namespace veltrin::test {
namespace {

void openssl(const std::vector<std::string>& arguments) {
  FinishedProgram run = run_on_linux_side("/usr/bin/openssl", arguments);
  if (run.exit_code != 0) throw std::runtime_error("openssl failed: " + run.output);
}

// With -nodes the key is stored unencrypted, so nothing that loads it has to ask for a passphrase.
const std::vector<std::string> kEcKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes"};

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

TestCa::TestCa(std::filesystem::path folder)
    : folder_(std::move(folder)), certificate_(folder_ / "ca.pem"), key_(folder_ / "ca.key") {
  openssl(joined(
      {"req", "-x509", "-days", "2", "-subj", "/CN=Veltrin Test CA", "-keyout", key_.string(),
       "-out", certificate_.string(), "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      kEcKey));
}

ServerCertificate TestCa::issue(const std::string& name,
                                const std::string& subject_alt_names) const {
  ServerCertificate issued{folder_ / (name + ".pem"), folder_ / (name + ".key")};
  std::filesystem::path request = folder_ / (name + ".csr");
  std::filesystem::path extensions = folder_ / (name + ".ext");
  // Signing does not carry names over from the request by default, so they are handed to the
  // signing step in this file.
  write_file(extensions, "subjectAltName=" + subject_alt_names + "\n");
  openssl(joined(
      {"req", "-subj", "/CN=" + name, "-keyout", issued.key.string(), "-out", request.string()},
      kEcKey));
  openssl({"x509", "-req", "-days", "2", "-in", request.string(), "-CA", certificate_.string(),
           "-CAkey", key_.string(), "-CAcreateserial", "-out", issued.certificate.string(),
           "-extfile", extensions.string()});
  return issued;
}

}  // namespace veltrin::test
