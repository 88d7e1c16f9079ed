#pragma once

#include <fmt/format.h>

#include <string>

#include "core/db/driver.h"

namespace veltrin::db {

// A value as text, for a log line or where a text is needed: NULL as "None",
// an integer in decimal, a number as {fmt} writes it by default (100.0 as
// "100", 0.1 as "0.1", 1e-05 as "1e-05"), a text as it is. Kept in the header
// so that drivers use it without linking the db library, which links them.
inline std::string value_text(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) return fmt::format("{}", *number);
  return "None";
}

}  // namespace veltrin::db
