/*
 * Converts setting text to typed values without raising for malformed text: a result is either
 * complete or absent. Integers and decimals share one template that trims, drops a plus sign and
 * demands that the number use up the whole text. The list reader cuts at commas and passes each
 * piece to the integer reader, so both accept the same spelling.
 */
#include "core/settings/setting_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "core/settings/ini_format.h"
#include "util/text.h"

namespace veltrin {
namespace {

// from_chars reads a leading '-' but no '+'; a '+' may stand before a digit.
std::string_view without_plus(std::string_view text) {
  // The digit test keeps "+-5" from passing as -5: its plus stays and from_chars refuses it.
  if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') return text.substr(1);
  return text;
}

// The whole of `text` as a Number, decimal only.
template <typename Number>
std::optional<Number> parse_whole(std::string_view text) {
  text = without_plus(text::trim(text));
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // must be compared: "4.5" read as an integer stops after the 4 and is refused. A number out of
  // range sets the error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<long long> parse_setting_integer(std::string_view text) {
  return parse_whole<long long>(text);
}

std::optional<bool> parse_setting_boolean(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "yes", "true", "on"};
  static constexpr std::string_view kFalse[] = {"0", "no", "false", "off"};
  std::string word = ini::lower_case(std::string(text::trim(text)));
  if (std::find(std::begin(kTrue), std::end(kTrue), word) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), word) != std::end(kFalse)) return false;
  return std::nullopt;
}

std::optional<double> parse_setting_number(std::string_view text) {
  std::optional<double> value = parse_whole<double>(text);
  // from_chars accepts the words "inf" and "nan" for a double, so they are removed here.
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<std::vector<int>> parse_setting_integers(std::string_view text) {
  std::vector<int> numbers;
  while (true) {
    std::size_t comma = text.find(',');
    std::optional<long long> number = parse_setting_integer(text.substr(0, comma));
    // Tested while still a long long, since narrowing first would change the number: 3000000000
    // does not fit a 32-bit int and refuses the whole list.
    if (!number || *number < std::numeric_limits<int>::min() ||
        *number > std::numeric_limits<int>::max())
      return std::nullopt;
    numbers.push_back(static_cast<int>(*number));
    // The last piece is parsed before the loop ends, so "8,12," fails on the empty piece after the
    // final comma.
    if (comma == std::string_view::npos) return numbers;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace veltrin
