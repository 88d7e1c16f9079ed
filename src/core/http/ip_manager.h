#pragma once

// Which client addresses may use the HTTP endpoints, and the record of those
// let through, kept in ip_access.json. Log lines go under [IPMANAGER].

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "core/log/logger.h"
#include "core/settings/config.h"

namespace veltrin {

// The rule (a global mode and a status per address) and the record. The data
// in memory is the truth; every change is written back to the file, after the
// old file is copied to "{file}.backup". Changes of the rule are written before
// their call returns; recorded requests by a saver thread of the manager's own,
// at most once a second (all recorded since in one write), so that the
// serving thread never waits for the disk and a busy intake does not rewrite
// the file for every request. The file is replaced atomically, so a crash mid-save
// leaves the old or the new content. Thread-safe: one re-entrant lock guards
// the data; file writes are serialised and never put an older state over a newer.
class IPManager {
 public:
  // Loads `ip_file`, or writes the default data (mode "allowed", no addresses)
  // when the file is missing or unreadable; an unreadable one is first copied to
  // "{file}.backup.{epoch seconds}". Never raises. `config` (required) is read
  // at each use for max_tracked_ips and log_denied_requests.
  IPManager(std::string ip_file, std::shared_ptr<Config> config,
            ComponentLogger logger = ComponentLogger("IPMANAGER"));
  // Writes a recorded request still waiting for the saver.
  ~IPManager();
  IPManager(const IPManager&) = delete;
  IPManager& operator=(const IPManager&) = delete;

  // Whether `ip_address` may use the endpoints. Never raises: an address that
  // does not parse, and any failure, deny.
  bool is_ip_allowed(const std::string& ip_address);
  // The same decision, logging nothing: for a look ahead of the real check.
  bool would_allow(const std::string& ip_address);

  // Records one request ("GET" or "POST") that was let through, adding the
  // address when new, then drops the least recently seen addresses beyond
  // max_tracked_ips. Never raises; an address that does not parse is ignored.
  void record_request(const std::string& ip_address, const std::string& request_type);

  // Sets an address's status ("allowed" or "restricted"), adding it when not
  // listed. Raises std::invalid_argument "Invalid IP address: {ip}" or
  // "Invalid status: {status}. Must be 'allowed' or 'restricted'", changing nothing.
  void set_ip_status(const std::string& ip_address, const std::string& status);

  // Sets the global mode; raises std::invalid_argument for any other status.
  void set_global_access(const std::string& status);

  // A copy of the whole data: global_access and ips.
  nlohmann::ordered_json get_all_ips();

  // Stops tracking an address. Raises std::invalid_argument "Invalid IP
  // address: {ip}" when it does not parse; an unlisted address only warns.
  void remove_ip(const std::string& ip_address);

  // Writes every recorded request so far without waiting for the saver's
  // pause, and returns once it is in the file (or its save failed).
  void wait_until_saved();

 private:
  void _load_data();
  void _create_backup_and_default();
  void _create_default_data();
  void _save_data();
  static bool _validate_ip(const std::string& ip_address);
  void _enforce_ip_limit();
  bool decide(const std::string& ip_address, bool log_denial);
  void check_status(const std::string& status) const;
  void save_later();
  void run_saver();
  // The data as the file's text, and its place in the order of changes.
  std::pair<std::string, std::uint64_t> snapshot();
  void write_snapshot(const std::string& content, std::uint64_t version);

  std::string ip_file_;
  std::shared_ptr<Config> config_;
  ComponentLogger logger_;
  std::recursive_mutex mutex_;
  nlohmann::ordered_json ip_data_;
  std::uint64_t snapshots_taken_ = 0;  // under mutex_

  std::mutex file_mutex_;
  std::uint64_t version_written_ = 0;  // under file_mutex_

  std::mutex saver_mutex_;
  std::condition_variable saver_wake_;
  std::condition_variable saved_;
  bool save_pending_ = false;
  bool saving_ = false;
  bool flush_wanted_ = false;  // wait_until_saved() cuts the saver's pause short
  bool stopping_ = false;
  std::thread saver_;
};

}  // namespace veltrin
