#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>

#include "core/db/driver/driver.h"

namespace veltrin::db {

// A value as text, for a log line or where a text is needed: NULL as "None",
// an integer in decimal, a number as {fmt} writes it by default (100.0 as
// "100", 0.1 as "0.1", 1e-05 as "1e-05"), a text as it is. Kept in the header
// so that drivers use it without linking the db library, which links them.
// Appends to `out`, so that a caller writing many values makes no text of
// each on the way.
inline void append_value_text(const Value& value, std::string& out) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += *text;
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    fmt::format_to(std::back_inserter(out), "{}", *integer);
  } else if (const auto* number = std::get_if<double>(&value)) {
    fmt::format_to(std::back_inserter(out), "{}", *number);
  } else {
    out += "None";
  }
}

inline std::string value_text(const Value& value) {
  std::string text;
  append_value_text(value, text);
  return text;
}

}  // namespace veltrin::db
