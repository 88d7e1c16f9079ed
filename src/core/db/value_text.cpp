/*
 * Tries a value's alternatives in turn, text, integer, then floating point, and gives "None" when
 * it holds none of them.
 */
#include "core/db/value_text.h"

#include <fmt/format.h>

namespace veltrin::db {

std::string value_text(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) return fmt::format("{}", *number);
  return "None";
}

}  // namespace veltrin::db
