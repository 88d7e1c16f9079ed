#pragma once

// The two text forms of records and status maps. Each lives here only.
// Both take texts as UTF-8 and never fail on invalid UTF-8 (see each form);
// both raise std::invalid_argument for a binary or discarded value, which no
// record holds. Pure functions, safe from any thread.

#include <nlohmann/json.hpp>
#include <string>

namespace veltrin {

// Inline value notation for the window and log lines:
// {'key': 'text', 'n': 1, 'x': 1.5, 'ok': True, 'none': None, 'list': [1, 2]}.
// Maps keep their key order. Texts are single-quoted, double-quoted when they
// hold a single quote and no double quote; backslash, the enclosing quote, line
// break, carriage return and tab are written \\ \' \n \r \t; other control
// characters, invisible separators and format characters as \xNN, \uNNNN or
// \UNNNNNNNN; other characters as themselves. A byte that is not valid UTF-8 is
// written \xNN. Fractional numbers take the shortest form that reads back to
// the same value, with a digit after the point or an exponent: 1.0, 0.1, 1e-05,
// 1e+16, inf, nan.
std::string to_inline_notation(const nlohmann::ordered_json& value);

// One-line JSON with ", " and ": " separators. With `ascii_only` every
// character outside ASCII (and DEL) is written as a \uXXXX escape (surrogate
// pairs beyond the BMP); otherwise as itself in UTF-8. A byte that is not valid
// UTF-8 is replaced by U+FFFD. Fractional numbers as in the inline notation
// (100.0, 1e-05); infinities and NaN as Infinity, -Infinity and NaN.
std::string to_one_line_json(const nlohmann::ordered_json& value, bool ascii_only);

}  // namespace veltrin
