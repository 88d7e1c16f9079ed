/*
 * Reads the number out of an ORA- message and looks up in a fixed list whether such a number ends
 * the session.
 */
#include "core/db/driver/session_loss.h"

#include <algorithm>
#include <array>

namespace veltrin::db {

bool ends_the_session(int ora_code) {
  static constexpr std::array kEnding = {
      22,   28,   31,   45,   378,  602,   603,   609,   1012,  1041,  1043,  1089,  1092, 1578,
      2396, 3113, 3114, 3122, 3135, 12153, 12537, 12547, 12570, 12583, 27146, 28511, 56600};
  return std::find(kEnding.begin(), kEnding.end(), ora_code) != kEnding.end();
}

std::optional<int> ora_code(std::string_view message) {
  constexpr std::string_view kPrefix = "ORA-";
  // At least nine characters are needed, so the substr below always yields five: "ORA-00028: x"
  // gives 28, "ORA-28" gives nothing.
  if (!message.starts_with(kPrefix) || message.size() < kPrefix.size() + 5) return std::nullopt;
  int code = 0;
  for (char digit : message.substr(kPrefix.size(), 5)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    code = code * 10 + (digit - '0');
  }
  return code;
}

}  // namespace veltrin::db
