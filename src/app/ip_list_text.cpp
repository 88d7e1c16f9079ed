/*
 * Turns the IP manager's JSON into plain text for the table and the CSV export. ip_list_csv walks
 * the map found by ip_records; each record field goes through ip_record_text, which settles type
 * and default, then through csv_field, which settles quoting. A wrong shape at either level
 * throws, so no partial CSV is returned.
 */
#include "app/ip_list_text.h"

#include <initializer_list>
#include <stdexcept>

namespace veltrin {
namespace {

// Quoted only when the field holds a comma, a double quote or a line break.
std::string csv_field(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    // An inner quote is doubled: a"b leaves as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void append_row(std::string& csv, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) csv += ',';
    csv += csv_field(field);
    first = false;
  }
  csv += "\r\n";
}

}  // namespace

const nlohmann::ordered_json& ip_records(const nlohmann::ordered_json& data) {
  const auto ips = data.find("ips");
  if (!data.is_object() || ips == data.end() || !ips->is_object())
    throw std::runtime_error("the IP data holds no map of addresses");
  // This refers into `data`, which must outlive its use.
  return *ips;
}

std::string ip_record_text(const nlohmann::ordered_json& record, const char* field,
                           const std::string& missing) {
  if (!record.is_object()) throw std::runtime_error("an address record is not a map");
  const auto found = record.find(field);
  if (found == record.end()) return missing;
  // dump() would put a string in quotes. A count of 12 gives "12", and a field present as null
  // gives "null", not `missing`.
  return found->is_string() ? found->get<std::string>() : found->dump();
}

std::string ip_list_csv(const nlohmann::ordered_json& data) {
  std::string csv;
  append_row(csv, {"IP Address", "Status", "First Seen", "Last Seen", "Request Count",
                   "Last Request Type"});
  for (const auto& [address, record] : ip_records(data).items()) {
    append_row(csv,
               {address, ip_record_text(record, "status", "allowed"),
                ip_record_text(record, "first_seen", ""), ip_record_text(record, "last_seen", ""),
                ip_record_text(record, "request_count", "0"),
                ip_record_text(record, "last_request_type", "")});
  }
  return csv;
}

}  // namespace veltrin
