#include "core/http/ip_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/clock.h"
#include "util/files.h"
#include "util/ip_address.h"
#include "util/text.h"

namespace veltrin {
namespace {

// Recorded requests are written at most this often.
constexpr std::chrono::seconds kSavePause{1};

using Json = nlohmann::ordered_json;

// UTC in ISO 8601 with microseconds and "Z"; the fraction is left out when zero.
std::string utc_timestamp(clock::TimePoint moment = clock::now()) {
  std::tm fields = clock::utc_fields(moment);
  auto since_epoch =
      std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch());
  long long micros = since_epoch.count() % 1'000'000;
  if (micros < 0) micros += 1'000'000;
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  if (micros != 0) text += fmt::format(".{:06}", micros);
  return text + "Z";
}

// A value as a log line shows it: texts without quotes, anything else as JSON.
std::string shown(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

Json new_entry(const std::string& status, const std::string& now, long long request_count,
               const std::string& request_type) {
  return Json{{"status", status},
              {"first_seen", now},
              {"last_seen", now},
              {"request_count", request_count},
              {"last_request_type", request_type}};
}

// A stored count as a whole number: one too large for it (a hand edit, or a
// float such as 1e300) reads as the largest count.
long long stored_count(const Json& count) {
  constexpr long long kLargest = std::numeric_limits<long long>::max();
  if (count.is_number_unsigned()) {
    return count.get<unsigned long long>() > static_cast<unsigned long long>(kLargest)
               ? kLargest
               : count.get<long long>();
  }
  if (count.is_number_float()) {
    double value = count.get<double>();
    // 2^63 is the first double beyond the largest count.
    return std::fabs(value) < 9223372036854775808.0 ? static_cast<long long>(value) : kLargest;
  }
  return count.get<long long>();
}

}  // namespace

IPManager::IPManager(std::string ip_file, std::shared_ptr<Config> config, ComponentLogger logger)
    : ip_file_(std::move(ip_file)), config_(std::move(config)), logger_(std::move(logger)) {
  _load_data();
  saver_ = std::thread([this] { run_saver(); });
}

IPManager::~IPManager() {
  {
    std::lock_guard lock(saver_mutex_);
    stopping_ = true;
  }
  saver_wake_.notify_one();
  saver_.join();
}

void IPManager::_load_data() {
  std::lock_guard lock(mutex_);
  std::error_code ignored;
  if (!std::filesystem::exists(ip_file_, ignored)) {
    logger_.info(fmt::format("IP data file {} not found, creating default", ip_file_));
    _create_default_data();
    return;
  }
  std::string content;
  try {
    content = files::read_whole_file(ip_file_);
    // The parser would take a NUL byte for the end of the text.
    if (std::size_t nul = content.find('\0'); nul != std::string::npos)
      throw std::runtime_error(fmt::format("a NUL byte at position {} in the JSON text", nul));
    Json data = Json::parse(content);
    if (!data.is_object())
      throw std::runtime_error(fmt::format("the JSON text is {}, not an object", data.type_name()));
    ip_data_ = std::move(data);
    logger_.info(fmt::format("IP data loaded from {}", ip_file_));
    return;
  } catch (const std::exception& error) {
    if (!content.empty() && !text::is_valid_utf8(content)) {
      logger_.error(fmt::format("Unexpected error loading IP data: {} is not UTF-8 (byte {})",
                                ip_file_, *text::first_invalid_utf8(content)));
      _create_default_data();
      return;
    }
    logger_.error(fmt::format("Error loading IP data from {}: {}", ip_file_, error.what()));
  }
  _create_backup_and_default();
}

void IPManager::_create_backup_and_default() {
  auto epoch = static_cast<long long>(clock::unix_seconds());
  std::string backup_file = fmt::format("{}.backup.{}", ip_file_, epoch);
  try {
    files::copy_keeping_times(ip_file_, backup_file);
    logger_.info(fmt::format("Created backup of corrupted IP file: {}", backup_file));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Failed to create backup: {}", error.what()));
  }
  _create_default_data();
}

void IPManager::_create_default_data() {
  std::lock_guard lock(mutex_);
  ip_data_ = Json{{"global_access", "allowed"}, {"ips", Json::object()}};
  _save_data();
}

void IPManager::_save_data() {
  auto [content, version] = snapshot();
  write_snapshot(content, version);
}

std::pair<std::string, std::uint64_t> IPManager::snapshot() {
  std::lock_guard lock(mutex_);
  return {ip_data_.dump(2, ' ', false, Json::error_handler_t::replace), ++snapshots_taken_};
}

void IPManager::write_snapshot(const std::string& content, std::uint64_t version) {
  std::lock_guard file_lock(file_mutex_);
  if (version < version_written_) return;  // a newer state is on disk already
  try {
    std::error_code ignored;
    if (std::filesystem::exists(ip_file_, ignored))
      files::copy_keeping_times(ip_file_, ip_file_ + ".backup");
    files::write_atomically(ip_file_, content, false);
    version_written_ = version;
    logger_.debug(fmt::format("IP data saved to {}", ip_file_));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error saving IP data to {}: {}", ip_file_, error.what()));
  }
}

void IPManager::save_later() {
  {
    std::lock_guard lock(saver_mutex_);
    save_pending_ = true;
  }
  saver_wake_.notify_one();
}

void IPManager::run_saver() {
  std::unique_lock lock(saver_mutex_);
  while (true) {
    saver_wake_.wait(lock, [this] { return save_pending_ || stopping_; });
    if (!save_pending_) return;
    save_pending_ = false;
    flush_wanted_ = false;  // this write is the one asked for
    saving_ = true;
    lock.unlock();
    _save_data();
    lock.lock();
    saving_ = false;
    saved_.notify_all();
    saver_wake_.wait_for(lock, kSavePause, [this] { return stopping_ || flush_wanted_; });
  }
}

void IPManager::wait_until_saved() {
  std::unique_lock lock(saver_mutex_);
  flush_wanted_ = true;
  saver_wake_.notify_one();
  saved_.wait(lock, [this] { return !save_pending_ && !saving_; });
}

bool IPManager::_validate_ip(const std::string& ip_address) {
  return net::is_ip_address(ip_address);
}

bool IPManager::is_ip_allowed(const std::string& ip_address) {
  if (!_validate_ip(ip_address)) {
    logger_.warning(fmt::format("Invalid IP address format: {}", ip_address));
    return false;
  }
  try {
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

bool IPManager::decide(const std::string& ip_address, bool log_denial) {
  std::lock_guard lock(mutex_);
  Json global_access = ip_data_.value("global_access", Json("allowed"));
  const Json* entry = nullptr;
  auto ips = ip_data_.find("ips");
  if (ips != ip_data_.end() && ips->is_object()) {
    auto found = ips->find(ip_address);
    // An empty or malformed entry counts as none, as recording a request reads it.
    if (found != ips->end() && found->is_object() && !found->empty()) entry = &*found;
  }
  Json ip_status = entry ? entry->value("status", Json("allowed")) : Json("allowed");

  bool allowed = global_access == "restricted" ? entry && ip_status == "allowed"
                                               : !(entry && ip_status == "restricted");
  if (!allowed && log_denial && config_->get_bool("log_denied_requests", "settings", true)) {
    logger_.warning(fmt::format("Access denied for IP {} (global: {}, ip: {})", ip_address,
                                shown(global_access), shown(ip_status)));
  }
  return allowed;
}

void IPManager::record_request(const std::string& ip_address, const std::string& request_type) {
  if (!_validate_ip(ip_address)) return;
  try {
    std::lock_guard lock(mutex_);
    Json& ips = ip_data_["ips"];
    if (!ips.contains(ip_address) || ips[ip_address].empty()) {
      std::string status = ip_data_.value("global_access", Json("allowed")) == "restricted"
                               ? "restricted"
                               : "allowed";
      ips[ip_address] = new_entry(status, utc_timestamp(), 1, request_type);
      logger_.info(fmt::format("New IP address added: {} with status: {}", ip_address, status));
    } else {
      Json& entry = ips[ip_address];
      long long count = stored_count(entry.value("request_count", Json(0)));
      entry["last_seen"] = utc_timestamp();
      entry["request_count"] = count == std::numeric_limits<long long>::max() ? count : count + 1;
      entry["last_request_type"] = request_type;
    }
    _enforce_ip_limit();
    save_later();
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error recording request from {}: {}", ip_address, error.what()));
  }
}

void IPManager::_enforce_ip_limit() {
  try {
    long long limit = config_->get_int("max_tracked_ips", "settings", 1000);
    Json& ips = ip_data_["ips"];
    auto count = static_cast<long long>(ips.size());
    if (count <= limit) return;
    std::vector<std::pair<std::string, std::string>> by_last_seen;  // address, last_seen
    for (const auto& [address, entry] : ips.items()) {
      bool seen = entry.is_object() && entry.contains("last_seen");
      by_last_seen.emplace_back(address, seen ? shown(entry["last_seen"]) : "");
    }
    std::stable_sort(by_last_seen.begin(), by_last_seen.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    long long to_remove = std::min(count, count - limit);
    for (long long i = 0; i < to_remove; ++i) {
      const std::string& address = by_last_seen[static_cast<std::size_t>(i)].first;
      ips.erase(address);
      logger_.info(fmt::format("Removed old IP due to limit: {}", address));
    }
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error enforcing IP limit: {}", error.what()));
  }
}

void IPManager::check_status(const std::string& status) const {
  if (status != "allowed" && status != "restricted")
    throw std::invalid_argument(
        fmt::format("Invalid status: {}. Must be 'allowed' or 'restricted'", status));
}

void IPManager::set_ip_status(const std::string& ip_address, const std::string& status) {
  try {
    if (!_validate_ip(ip_address))
      throw std::invalid_argument(fmt::format("Invalid IP address: {}", ip_address));
    check_status(status);
    std::lock_guard lock(mutex_);
    Json& ips = ip_data_["ips"];
    if (ips.contains(ip_address)) {
      Json& entry = ips[ip_address];
      std::string old_status = shown(entry.value("status", Json("allowed")));
      entry["status"] = status;
      logger_.info(fmt::format("Updated IP {} status: {} -> {}", ip_address, old_status, status));
    } else {
      ips[ip_address] = new_entry(status, utc_timestamp(), 0, "N/A");
      logger_.info(fmt::format("Added new IP {} with status: {}", ip_address, status));
    }
    _save_data();
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error setting IP status for {}: {}", ip_address, error.what()));
    throw;
  }
}

void IPManager::set_global_access(const std::string& status) {
  try {
    check_status(status);
    std::lock_guard lock(mutex_);
    std::string old_status = shown(ip_data_.value("global_access", Json("allowed")));
    ip_data_["global_access"] = status;
    _save_data();
    logger_.info(fmt::format("Global access mode changed: {} -> {}", old_status, status));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error setting global access mode: {}", error.what()));
    throw;
  }
}

nlohmann::ordered_json IPManager::get_all_ips() {
  std::lock_guard lock(mutex_);
  return ip_data_;
}

void IPManager::remove_ip(const std::string& ip_address) {
  try {
    if (!_validate_ip(ip_address))
      throw std::invalid_argument(fmt::format("Invalid IP address: {}", ip_address));
    std::lock_guard lock(mutex_);
    Json& ips = ip_data_["ips"];
    if (!ips.contains(ip_address)) {
      logger_.warning(fmt::format("IP address not found for removal: {}", ip_address));
      return;
    }
    ips.erase(ip_address);
    _save_data();
    logger_.info(fmt::format("Removed IP address from tracking: {}", ip_address));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error removing IP {}: {}", ip_address, error.what()));
    throw;
  }
}

}  // namespace veltrin
