// ip_access.json as the IP manager loads it from its file, then the access
// check and the record of a request on the loaded rule, and the file it saves.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/http/ip_manager.h"
#include "support/finding.h"
#include "support/quiet_log.h"
#include "support/temp_folder.h"
#include "util/files.h"

namespace {

using Json = nlohmann::ordered_json;
using veltrin::fuzz::require;

const std::filesystem::path& ip_file() {
  static const std::filesystem::path file =
      veltrin::test::process_temp_folder().path() / "ip_access.json";
  return file;
}

const std::shared_ptr<veltrin::Config>& settings() {
  static const auto* config =
      new std::shared_ptr<veltrin::Config>(std::make_shared<veltrin::Config>(
          (veltrin::test::process_temp_folder().path() / "settings.ini").string()));
  return *config;
}

// The file and the backups the previous run left, so that each run starts alike.
void remove_previous_files() {
  for (const auto& entry : std::filesystem::directory_iterator(ip_file().parent_path())) {
    if (entry.path().filename().string().starts_with("ip_access.json"))
      std::filesystem::remove(entry.path());
  }
}

// A few addresses the rule names, and two it may not.
std::vector<std::string> addresses_to_ask(const Json& rule) {
  std::vector<std::string> addresses{"127.0.0.1", "::1"};
  auto ips = rule.find("ips");
  if (ips == rule.end() || !ips->is_object()) return addresses;
  for (const auto& [address, entry] : ips->items()) {
    if (addresses.size() == 8) break;
    addresses.push_back(address);
  }
  return addresses;
}

// What a restarted program reads from the file. Not the file's own JSON: a file
// left unsaved may hold a form the manager reads differently (a count beyond
// the largest whole count reads as that count) and is rewritten only on a change.
Json data_read_back(const std::shared_ptr<veltrin::Config>& config) {
  try {
    static_cast<void>(Json::parse(veltrin::files::read_whole_file(ip_file())));
  } catch (const std::exception&) {
    veltrin::fuzz::finding("the saved IP file does not read back as JSON");
  }
  veltrin::IPManager restarted(ip_file().string(), config);
  return restarted.get_all_ips();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veltrin::fuzz::quiet_log();
  const std::shared_ptr<veltrin::Config>& config = settings();
  remove_previous_files();
  std::ofstream(ip_file(), std::ios::binary).write(reinterpret_cast<const char*>(data), size);

  veltrin::IPManager manager(ip_file().string(), config);
  Json rule = manager.get_all_ips();
  require(rule.is_object(), "the loaded IP data is not an object");
  for (const std::string& address : addresses_to_ask(rule)) {
    // The handler records only the requests it lets through.
    if (!manager.is_ip_allowed(address)) continue;
    manager.record_request(address, "GET");
    require(manager.is_ip_allowed(address), "recording a request shut its address out");
  }
  manager.wait_until_saved();
  require(data_read_back(config) == manager.get_all_ips(),
          "the saved IP file differs from the data");
  return 0;
}
