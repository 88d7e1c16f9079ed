/*
 * Turns sandbox values into what a client would receive: their text, the column types they
 * suggest, and pieces of long texts. An execute passes its first rows to describe, each fetched
 * value that is not null goes through client_text, and CLOB calls measure and cut the stored text.
 * Texts are held as UTF-8, but lengths and offsets of CLOBs count UTF-16 units, so the functions
 * step through whole characters by their lead byte.
 */
#include "fake_oci_values.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace veltrin::fake_oci {
namespace {

// Measured in bytes, so a text of 2001 two-byte characters is already too long.
constexpr std::size_t kLongestVarchar = 4000;

std::string number_text(double number) {
  std::string text = fmt::format("{}", number);
  // Drops the zero before the decimal point: 0.5 becomes ".5" and -0.25 becomes "-.25". The
  // exponent letter is then raised, as in "1E+30".
  if (text.rfind("0.", 0) == 0) text.erase(0, 1);
  if (text.rfind("-0.", 0) == 0) text.erase(1, 1);
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c == 'e' ? 'E' : c; });
  return text;
}

// Expects the first byte of a UTF-8 character; a continuation byte would count as a character of
// its own.
std::size_t character_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string client_text(const db::Value& value, const Env& env) {
  std::string text;
  if (const auto* number = std::get_if<double>(&value)) {
    text = number_text(*number);
    if (env.decimal_comma) std::replace(text.begin(), text.end(), '.', ',');
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    text = std::to_string(*integer);
  } else if (const auto* string = std::get_if<std::string>(&value)) {
    text = *string;
  }
  if (env.utf8) return text;
  std::string narrowed;
  // Steps by character, so a two-byte letter becomes one '?' and not two.
  for (std::size_t i = 0; i < text.size(); i += character_length(text[i]))
    narrowed += static_cast<unsigned char>(text[i]) < 0x80 ? text[i] : '?';
  return narrowed;
}

std::vector<Column> describe(const std::deque<db::Row>& rows) {
  // With no rows to judge from, a single text column is described.
  std::size_t count = rows.empty() ? 1 : rows.front().size();
  std::vector<Column> columns(count);
  for (std::size_t i = 0; i < count; ++i) {
    Column& column = columns[i];
    bool text = false, number = false, long_text = false;
    for (const db::Row& row : rows) {
      if (const auto* string = std::get_if<std::string>(&row[i])) {
        text = true;
        long_text = long_text || string->size() > kLongestVarchar;
      } else if (!std::holds_alternative<std::monostate>(row[i])) {
        number = true;
      }
    }
    // One long text among the rows makes the column a CLOB. Numbers mixed with text, or nothing
    // but nulls, give a text column. Rows read later do not change the choice.
    if (long_text) {
      column.type = kTypeClob;
      column.size = 4000;
    } else if (number && !text) {
      column.type = kTypeNum;
      column.size = 22;
    } else {
      column.type = kTypeChr;
      column.size = kLongestVarchar;
    }
  }
  return columns;
}

std::uint64_t utf16_units(const std::string& text) {
  std::uint64_t units = 0;
  // A four-byte character takes two units, a surrogate pair, so "ab" followed by one counts 4.
  for (std::size_t i = 0; i < text.size(); i += character_length(text[i]))
    units += character_length(text[i]) == 4 ? 2 : 1;
  return units;
}

std::string utf16_slice(const std::string& text, std::uint64_t offset, std::uint64_t& units,
                        std::uint64_t max_bytes) {
  std::size_t i = 0;
  // An offset pointing into the middle of a pair moves on to the next character, and one past the
  // end gives an empty result.
  for (std::uint64_t unit = 1; unit < offset && i < text.size(); i += character_length(text[i]))
    unit += character_length(text[i]) == 4 ? 2 : 1;
  std::size_t start = i;
  std::uint64_t taken = 0;
  while (i < text.size()) {
    std::size_t length = character_length(text[i]);
    std::uint64_t width = length == 4 ? 2 : 1;
    // A character is taken whole or not at all. With two-byte letters, a limit of 5 units and a
    // 5-byte buffer, two letters fit and `units` becomes 2.
    if (taken + width > units || i + length - start > max_bytes) break;
    taken += width;
    i += length;
  }
  units = taken;
  return text.substr(start, i - start);
}

}  // namespace veltrin::fake_oci
