#pragma once

// The two text forms of records and status maps. Each lives here only.

#include <nlohmann/json.hpp>
#include <string>

namespace veltrin {

// Inline value notation for the window and log lines:
// {'key': 'text', 'n': 1, 'x': 1.5, 'ok': True, 'none': None, 'list': [1, 2]}.
std::string to_inline_notation(const nlohmann::ordered_json& value);

// One-line JSON with ", " and ": " separators. With `ascii_only` every
// character outside ASCII is written as a \uXXXX escape (surrogate pairs
// beyond the BMP); otherwise as itself in UTF-8.
std::string to_one_line_json(const nlohmann::ordered_json& value, bool ascii_only);

}  // namespace veltrin
