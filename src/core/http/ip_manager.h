#pragma once

// Which client addresses may use the HTTP endpoints, and the record of those
// let through, kept in ip_access.json. Log lines go under [IPMANAGER].

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/http/ip_access_data.h"
#include "core/http/ip_access_saver.h"
#include "core/http/ip_access_store.h"
#include "core/log/logger.h"
#include "core/settings/config.h"
#include "util/result.h"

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
// A failed save is logged as "Error saving IP data to {file}: {reason}": each
// one of a change of the rule, and the saver's once until a save succeeds again.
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

  // The three changes of the rule raise, after logging, and change nothing:
  // std::invalid_argument for what they refuse (texts below), and
  // std::runtime_error whose what() is the save's reason (the file and the
  // system's error) when the change cannot be written.

  // Sets an address's status ("allowed" or "restricted"), adding it when not
  // listed. Refuses "Invalid IP address: {ip}" and "Invalid status: {status}.
  // Must be 'allowed' or 'restricted'".
  void set_ip_status(const std::string& ip_address, const std::string& status);

  // Sets the global mode; refuses any other status than the two.
  void set_global_access(const std::string& status);

  // A copy of the whole data: global_access and ips.
  nlohmann::ordered_json get_all_ips();

  // Stops tracking an address. Refuses "Invalid IP address: {ip}" when it
  // does not parse; an unlisted address only warns and saves nothing.
  void remove_ip(const std::string& ip_address);

  // Writes every recorded request so far without waiting for the saver's
  // pause, and returns once it is in the file (or its save failed).
  void wait_until_saved();

 private:
  void _load_data();
  void _create_backup_and_default();
  void _create_default_data();
  // Writes the data now; the caller holds the lock. A failure is logged.
  Result<void> _save_data();
  static bool _validate_ip(const std::string& ip_address);
  void _enforce_ip_limit();
  bool decide(const std::string& ip_address, bool log_denial);
  // Logs and raises a refused change.
  [[noreturn]] void refuse(const std::string& line_start, const Failure& failure);
  // Saves a change of the rule; when that fails, runs `undo` and raises.
  void save_or_undo(const std::function<void()>& undo);
  // The saver's run: a failure is logged when the save before succeeded.
  void save_recorded();
  Result<void> write_data();
  void note_save(const Result<void>& saved, bool always_log_failure);

  std::shared_ptr<Config> config_;
  ComponentLogger logger_;
  IpAccessStore store_;
  std::recursive_mutex mutex_;
  IpAccessData data_;                  // under mutex_
  std::uint64_t snapshots_taken_ = 0;  // under mutex_
  std::atomic<bool> saves_failing_ = false;
  IpAccessSaver saver_;  // last: its final save needs everything above
};

}  // namespace veltrin
