#include "core/http/ip_access_store.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "util/files.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// A value as the rule reads it: texts as they are, anything else as JSON.
std::string shown(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return shown(*found);
}

// A stored count as a whole number: one too large for it (a hand edit, or a
// float such as 1e300) reads as the largest count; one that is no number as none.
std::optional<long long> count_member(const Json& object) {
  auto found = object.find("request_count");
  if (found == object.end() || !found->is_number()) return std::nullopt;
  constexpr long long kLargest = std::numeric_limits<long long>::max();
  if (found->is_number_unsigned()) {
    return found->get<unsigned long long>() > static_cast<unsigned long long>(kLargest)
               ? kLargest
               : found->get<long long>();
  }
  if (found->is_number_float()) {
    double value = found->get<double>();
    // 2^63 is the first double beyond the largest count.
    return std::fabs(value) < 9223372036854775808.0 ? static_cast<long long>(value) : kLargest;
  }
  return found->get<long long>();
}

IpRecord record_of(const Json& entry) {
  IpRecord record;
  record.kept = entry;
  if (!entry.is_object()) return record;
  record.status = text_member(entry, "status");
  record.first_seen = text_member(entry, "first_seen");
  record.last_seen = text_member(entry, "last_seen");
  record.request_count = count_member(entry);
  record.last_request_type = text_member(entry, "last_request_type");
  return record;
}

template <typename T>
void put(Json& object, const char* name, const std::optional<T>& value) {
  if (value) object[name] = *value;
}

Json entry_of(const IpRecord& record) {
  if (!has_known_member(record) && !record.kept.is_object()) return record.kept;
  Json entry = record.kept.is_object() ? record.kept : Json::object();
  put(entry, "status", record.status);
  put(entry, "first_seen", record.first_seen);
  put(entry, "last_seen", record.last_seen);
  put(entry, "request_count", record.request_count);
  put(entry, "last_request_type", record.last_request_type);
  return entry;
}

Failure file_failure(const std::exception& error) {
  return Failure{FailureKind::local_file, error.what()};
}

}  // namespace

Result<IpAccessData> parse_ip_access(const std::string& text) {
  // The parser would take a NUL byte for the end of the text.
  if (std::size_t nul = text.find('\0'); nul != std::string::npos)
    return Failure{FailureKind::bad_input,
                   fmt::format("a NUL byte at position {} in the JSON text", nul)};
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& error) {
    return Failure{FailureKind::bad_input, error.what()};
  }
  if (!document.is_object())
    return Failure{FailureKind::bad_input,
                   fmt::format("the JSON text is {}, not an object", document.type_name())};
  IpAccessData data;
  data.global_access = text_member(document, "global_access");
  if (auto ips = document.find("ips"); ips != document.end() && ips->is_object()) {
    // Addresses are unique already: no lookup per member.
    data.ips.reserve(ips->size());
    for (const auto& [address, entry] : ips->items())
      data.ips.emplace_back(address, record_of(entry));
    *ips = Json::object();  // only its place is kept
  }
  data.kept = std::move(document);
  return data;
}

Json ip_access_json(const IpAccessData& data) {
  Json document = data.kept;
  put(document, "global_access", data.global_access);
  // A file without a map of addresses keeps what it had there until one is added.
  auto kept_ips = document.find("ips");
  if (data.ips.empty() && (kept_ips == document.end() || !kept_ips->is_object())) return document;
  Json ips = Json::object();
  // Addresses are unique already: no lookup per member.
  auto& members = ips.get_ref<Json::object_t&>();
  members.reserve(data.ips.size());
  for (const auto& [address, record] : data.ips) members.emplace_back(address, entry_of(record));
  document["ips"] = std::move(ips);
  return document;
}

std::string ip_access_text(const IpAccessData& data) {
  return ip_access_json(data).dump(2, ' ', false, Json::error_handler_t::replace);
}

IpAccessStore::IpAccessStore(std::string file) : file_(std::move(file)) {}

bool IpAccessStore::exists() const {
  std::error_code ignored;
  return std::filesystem::exists(file_, ignored);
}

Result<std::string> IpAccessStore::read() const {
  try {
    return files::read_whole_file(file_);
  } catch (const std::exception& error) {
    return file_failure(error);
  }
}

Result<std::string> IpAccessStore::keep_damaged_copy(long long epoch) const {
  std::string backup_file = fmt::format("{}.backup.{}", file_, epoch);
  try {
    files::copy_keeping_times(file_, backup_file);
    return backup_file;
  } catch (const std::exception& error) {
    return file_failure(error);
  }
}

Result<void> IpAccessStore::write(const std::string& text, std::uint64_t version) {
  std::lock_guard lock(write_mutex_);
  if (version < version_written_) return {};  // a newer state is on disk already
  try {
    // Only a file is copied: the write then names what stands in its place.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(file_, ignored))
      files::copy_keeping_times(file_, file_ + ".backup");
    files::write_atomically(file_, text, false);
  } catch (const std::exception& error) {
    return file_failure(error);
  }
  version_written_ = version;
  return {};
}

}  // namespace veltrin
