#pragma once

// ip_access.json: the typed records in the file's JSON form, and the file
// with its backups.
//
// The form: one object, "global_access" then "ips" (one member per address:
// "status", "first_seen", "last_seen", "request_count", "last_request_type"),
// members in the order they were added, indented by two spaces, non-ASCII
// text as it is, no line break at the end. Members the file holds beyond
// these, and entries that are no map, are written back where they were.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/http/ip_access_data.h"
#include "util/result.h"

namespace veltrin {

// The data of a file's text. bad_input when the text is not JSON, holds a NUL
// byte or is no object; the shape inside is taken as it comes.
Result<IpAccessData> parse_ip_access(const std::string& text);
// The data as one JSON object, as get_all_ips() hands it out.
nlohmann::ordered_json ip_access_json(const IpAccessData& data);
// The data as the file's text.
std::string ip_access_text(const IpAccessData& data);

// The file and its backups. Thread-safe: writes are serialised.
class IpAccessStore {
 public:
  explicit IpAccessStore(std::string file);

  const std::string& file() const { return file_; }
  bool exists() const;
  // The file's bytes; local_file when it cannot be opened or read.
  Result<std::string> read() const;

  // Copies the file, with its modification time, to "{file}.backup.{epoch}"
  // and returns that name; local_file when the copy fails.
  Result<std::string> keep_damaged_copy(long long epoch) const;

  // Replaces the file's content by `text`, the state numbered `version` in the
  // order of changes, after copying the file as it was to "{file}.backup".
  // A state older than one already written is not written (and is no failure).
  // local_file, naming the file and the system's error, when either step
  // fails; the file then keeps its content.
  Result<void> write(const std::string& text, std::uint64_t version);

 private:
  std::string file_;
  std::mutex write_mutex_;
  std::uint64_t version_written_ = 0;  // under write_mutex_
};

}  // namespace veltrin
