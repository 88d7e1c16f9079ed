#pragma once

// Which database errors end a session, for every driver alike: after one of
// them the session is given up and the next use opens a new one.

#include <optional>
#include <string_view>

namespace veltrin::db {

// Whether an error of number `ora_code` means the session is gone (the
// server ended it, the line broke, the instance stopped), or that a session
// opened anew may see a repaired or restored database (a damaged block).
bool ends_the_session(int ora_code);

// The number of an "ORA-NNNNN: ..." message; nothing for any other text.
std::optional<int> ora_code(std::string_view message);

}  // namespace veltrin::db
