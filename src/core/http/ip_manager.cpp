/*
 * Answers access checks from data held in memory and keeps that data in step with its file. Checks
 * and recorded requests touch only the memory, and recording then asks the saver thread for a
 * write. A change of the rule is written within its own call and taken back when the write fails.
 * Both ways of saving go through one function that numbers each snapshot under the data lock, so
 * the store can drop a snapshot that arrives after a newer one.
 */
#include "core/http/ip_manager.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/http/ip_access_rule.h"
#include "util/clock.h"
#include "util/ip_address.h"
#include "util/text.h"

namespace veltrin {
namespace {

// Recorded requests are written at most this often.
constexpr std::chrono::seconds kSavePause{1};

}  // namespace

// The saver's thread starts before the data is loaded, but it sleeps until a save is asked for,
// which only recording does, so it cannot write the data before the load is over.
IPManager::IPManager(std::string ip_file, std::shared_ptr<Config> config, ComponentLogger logger)
    : config_(std::move(config)),
      logger_(std::move(logger)),
      store_(std::move(ip_file)),
      saver_([this] { save_recorded(); }, kSavePause) {
  _load_data();
}

IPManager::~IPManager() = default;

// Each way out leaves usable data: the parsed file or the default. The lock is taken again by the
// functions called from here, which works because the mutex is recursive.
void IPManager::_load_data() {
  std::lock_guard lock(mutex_);
  const std::string& file = store_.file();
  if (!store_.exists()) {
    logger_.info(fmt::format("IP data file {} not found, creating default", file));
    _create_default_data();
    return;
  }
  Result<std::string> text = store_.read();
  if (text && !text::is_valid_utf8(*text)) {
    logger_.error(fmt::format("Unexpected error loading IP data: {} is not UTF-8 (byte {})", file,
                              *text::first_invalid_utf8(*text)));
    _create_default_data();
    return;
  }
  // A failed read is carried on as a failed parse, so both end in the same branch below.
  Result<IpAccessData> data = text ? parse_ip_access(*text) : Result<IpAccessData>(text.failure());
  if (!data) {
    logger_.error(fmt::format("Error loading IP data from {}: {}", file, data.reason()));
    _create_backup_and_default();
    return;
  }
  data_ = std::move(*data);
  logger_.info(fmt::format("IP data loaded from {}", file));
}

// The copy must come first, because storing the default replaces the file. A failed copy is logged
// and does not stop the default from being set.
void IPManager::_create_backup_and_default() {
  Result<std::string> backup =
      store_.keep_damaged_copy(static_cast<long long>(clock::unix_seconds()));
  if (backup)
    logger_.info(fmt::format("Created backup of corrupted IP file: {}", *backup));
  else
    logger_.error(fmt::format("Failed to create backup: {}", backup.reason()));
  _create_default_data();
}

void IPManager::_create_default_data() {
  std::lock_guard lock(mutex_);
  data_ = ip_access::default_data();
  // A failure is logged; the default holds in memory all the same.
  static_cast<void>(_save_data());
}

// The outcome is passed both to the log and to the caller, who may have to undo a change.
Result<void> IPManager::_save_data() {
  Result<void> saved = write_data();
  note_save(saved, true);
  return saved;
}

Result<void> IPManager::write_data() {
  std::string text;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    text = ip_access_text(data_);
    // Text and number are taken under one lock, so a higher number means a later state. If the
    // saver takes 7 and a rule change takes 8 and writes first, the store skips 7. A failed write
    // uses up its number without harm, as the next one is higher.
    version = ++snapshots_taken_;
  }
  // On the saver's thread the data lock is free by now, so checks go on during the write. In a
  // call from _save_data() the caller's own hold on it remains.
  return store_.write(text, version);
}

void IPManager::save_recorded() { note_save(write_data(), false); }

// Runs on the saver's thread as well as on callers' threads, hence the atomic exchange, which
// reads the old flag and sets the new one in one step. Three failed saver runs in a row log one
// error; a success clears the flag, so the next failure is logged again. A failed rule change sets
// the flag too and so silences the saver failures that follow it.
void IPManager::note_save(const Result<void>& saved, bool always_log_failure) {
  bool was_failing = saves_failing_.exchange(!saved.ok());
  if (saved) {
    logger_.debug(fmt::format("IP data saved to {}", store_.file()));
  } else if (always_log_failure || !was_failing) {
    logger_.error(fmt::format("Error saving IP data to {}: {}", store_.file(), saved.reason()));
  }
}

// Must not be called with the data lock held: the saver needs that lock for its snapshot, and the
// wait would never end.
void IPManager::wait_until_saved() { saver_.wait_until_saved(); }

bool IPManager::_validate_ip(const std::string& ip_address) {
  return net::is_ip_address(ip_address);
}

bool IPManager::is_ip_allowed(const std::string& ip_address) {
  if (!_validate_ip(ip_address)) {
    logger_.warning(fmt::format("Invalid IP address format: {}", ip_address));
    return false;
  }
  try {
    // Reading the setting for denial logging can also land in the catch below; the answer is then
    // a denial, as it was already.
    return decide(ip_address, true);
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error checking IP access for {}: {}", ip_address, error.what()));
    return false;
  }
}

bool IPManager::would_allow(const std::string& ip_address) {
  try {
    return _validate_ip(ip_address) && decide(ip_address, false);
  } catch (const std::exception&) {
    return false;
  }
}

// The setting is read only for a denial that may be logged, so an admitted request and a look
// ahead never touch the configuration here.
bool IPManager::decide(const std::string& ip_address, bool log_denial) {
  std::lock_guard lock(mutex_);
  ip_access::AccessDecision decision = ip_access::decide(data_, ip_address);
  if (!decision.allowed && log_denial &&
      config_->get_bool("log_denied_requests", "settings", true)) {
    logger_.warning(fmt::format("Access denied for IP {} (global: {}, ip: {})", ip_address,
                                decision.global_access, decision.ip_status));
  }
  return decision.allowed;
}

// Adding, trimming and asking for the save happen under one lock, so a snapshot cannot show the
// new address without the trimming.
void IPManager::record_request(const std::string& ip_address, const std::string& request_type) {
  if (!_validate_ip(ip_address)) return;
  try {
    std::lock_guard lock(mutex_);
    std::optional<std::string> added =
        ip_access::record_request(data_, ip_address, request_type, clock::now());
    if (added)
      logger_.info(fmt::format("New IP address added: {} with status: {}", ip_address, *added));
    _enforce_ip_limit();
    // Only sets a flag and wakes the saver. Its snapshot waits until this function releases the
    // data lock.
    saver_.save_later();
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error recording request from {}: {}", ip_address, error.what()));
  }
}

// Expects the data lock to be held. It catches its own errors so that a failed read of the limit
// does not keep the request just recorded from being saved.
void IPManager::_enforce_ip_limit() {
  try {
    long long limit = config_->get_int("max_tracked_ips", "settings", 1000);
    for (const std::string& address : ip_access::enforce_limit(data_.ips, limit))
      logger_.info(fmt::format("Removed old IP due to limit: {}", address));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error enforcing IP limit: {}", error.what()));
  }
}

void IPManager::refuse(const std::string& line_start, const Failure& failure) {
  logger_.error(line_start + failure.reason);
  throw std::invalid_argument(failure.reason);
}

// The caller must hold the data lock from before its change until this returns, so that no check
// sees a change that is then undone. The failure is already logged by _save_data(), so it is only
// raised here.
void IPManager::save_or_undo(const std::function<void()>& undo) {
  Result<void> saved = _save_data();
  if (saved) return;
  undo();
  throw std::runtime_error(saved.reason());
}

void IPManager::set_ip_status(const std::string& ip_address, const std::string& status) {
  const std::string line_start = fmt::format("Error setting IP status for {}: ", ip_address);
  if (Result<void> valid = ip_access::check_address(ip_address); !valid)
    refuse(line_start, valid.failure());
  if (Result<void> valid = ip_access::check_status(status); !valid)
    refuse(line_start, valid.failure());
  std::lock_guard lock(mutex_);
  auto listed = data_.ips.find(ip_address);
  // A full copy is needed because the record is changed in place. An empty one means the address
  // was new, and undoing then erases it.
  std::optional<IpRecord> before;
  if (listed != data_.ips.end()) before = listed->second;
  std::optional<std::string> old_status =
      ip_access::set_status(data_, ip_address, status, clock::now());
  save_or_undo([&] {
    if (before)
      data_.ips[ip_address] = std::move(*before);
    else
      data_.ips.erase(ip_address);
  });
  if (old_status)
    logger_.info(fmt::format("Updated IP {} status: {} -> {}", ip_address, *old_status, status));
  else
    logger_.info(fmt::format("Added new IP {} with status: {}", ip_address, status));
}

void IPManager::set_global_access(const std::string& status) {
  if (Result<void> valid = ip_access::check_status(status); !valid)
    refuse("Error setting global access mode: ", valid.failure());
  std::lock_guard lock(mutex_);
  std::optional<std::string> before = data_.global_access;
  data_.global_access = status;
  save_or_undo([&] { data_.global_access = std::move(before); });
  // The old mode is still intact here: the undo that moves it away runs only when save_or_undo()
  // raises, and then this line is not reached.
  logger_.info(
      fmt::format("Global access mode changed: {} -> {}", before.value_or("allowed"), status));
}

// The result is built under the lock and shows a single state, which later changes do not alter.
nlohmann::ordered_json IPManager::get_all_ips() {
  std::lock_guard lock(mutex_);
  return ip_access_json(data_);
}

void IPManager::remove_ip(const std::string& ip_address) {
  if (Result<void> valid = ip_access::check_address(ip_address); !valid)
    refuse(fmt::format("Error removing IP {}: ", ip_address), valid.failure());
  std::lock_guard lock(mutex_);
  if (data_.ips.find(ip_address) == data_.ips.end()) {
    logger_.warning(fmt::format("IP address not found for removal: {}", ip_address));
    return;
  }
  // The whole map is copied, not just the one record, because an erased address that is added
  // again would go to the end instead of its old place.
  IpRecords before = data_.ips;
  data_.ips.erase(ip_address);
  save_or_undo([&] { data_.ips = std::move(before); });
  logger_.info(fmt::format("Removed IP address from tracking: {}", ip_address));
}

}  // namespace veltrin
