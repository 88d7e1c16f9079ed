/*
 * Turns a database error's text into a Failure by reading its ORA- number and looking that number
 * up in two fixed lists.
 */
#include "core/db/database_failure.h"

#include <algorithm>
#include <array>

#include "core/db/driver/session_loss.h"

namespace veltrin::db {
namespace {

// A code found in neither list falls through to refused: 12541 gives unreachable, 12170 gives
// timed_out and 1017 gives refused.
FailureKind kind_of(int code) {
  static constexpr std::array kUnreachable = {3113,  3114,  3135,  12154, 12505, 12514, 12520,
                                              12521, 12528, 12537, 12541, 12543, 12545, 12547,
                                              12560, 12637, 28547};
  static constexpr std::array kTimedOut = {3136, 12170, 12535};
  if (std::find(kUnreachable.begin(), kUnreachable.end(), code) != kUnreachable.end())
    return FailureKind::unreachable;
  if (std::find(kTimedOut.begin(), kTimedOut.end(), code) != kTimedOut.end())
    return FailureKind::timed_out;
  return FailureKind::refused;
}

}  // namespace

Failure database_failure(const DatabaseError& error) {
  std::optional<int> code = ora_code(error.what());
  return Failure{code ? kind_of(*code) : FailureKind::internal, error.what()};
}

}  // namespace veltrin::db
