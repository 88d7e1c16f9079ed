#pragma once

// Conversions of settings text into typed values. Each gives nothing when the
// text is not of its form, so that the reader can fall back.

#include <optional>
#include <string_view>
#include <vector>

namespace veltrin {

// A decimal integer with an optional sign, blanks around it allowed ("-7", " 42 ").
// Nothing for anything else ("4.5", "0x10", "") or a number past the range.
std::optional<long long> parse_setting_integer(std::string_view text);

// "1", "yes", "true", "on" and "0", "no", "false", "off" in any letter case,
// blanks around them allowed.
std::optional<bool> parse_setting_boolean(std::string_view text);

// A finite decimal number with optional sign, fraction and exponent, blanks
// around it allowed ("1.5", "-2e3"). Nothing for "inf", "nan", hex or anything else.
std::optional<double> parse_setting_number(std::string_view text);

// Comma-separated integers, each as parse_setting_integer() reads them and
// within the range of int, in the order written. Nothing when any piece
// (an empty one included) is not such an integer.
std::optional<std::vector<int>> parse_setting_integers(std::string_view text);

}  // namespace veltrin
