#pragma once

#include <string>

#include "core/db/driver.h"

namespace veltrin::db {

// A value as text, for a log line or where a text is needed: NULL as "None",
// an integer in decimal, a number as {fmt} writes it by default (100.0 as
// "100", 0.1 as "0.1", 1e-05 as "1e-05"), a text as it is.
std::string value_text(const Value& value);

}  // namespace veltrin::db
