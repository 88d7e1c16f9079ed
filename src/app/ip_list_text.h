#pragma once

// The IP manager's data as the window shows it and exports it.

#include <nlohmann/json.hpp>
#include <string>

namespace veltrin {

// The address records of `data` (its "ips" map). Raises std::runtime_error
// when `data` has no such map.
const nlohmann::ordered_json& ip_records(const nlohmann::ordered_json& data);

// A record field as text: texts as they are, other values in JSON form;
// `missing` when the record lacks the field. Raises std::runtime_error when
// `record` is not a map.
std::string ip_record_text(const nlohmann::ordered_json& record, const char* field,
                           const std::string& missing);

// CSV in RFC 4180 form, CR LF after every row: the header row, then one row
// per address in the map's order; missing fields empty, a missing status
// "allowed", a missing count 0. Raises like ip_records and ip_record_text.
std::string ip_list_csv(const nlohmann::ordered_json& data);

}  // namespace veltrin
