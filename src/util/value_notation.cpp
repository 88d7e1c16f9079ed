/*
 * Walks a JSON value recursively and appends its text to one output string. The two notations
 * share append_container for maps and sequences, handing it their own key and item writers, and
 * each then writes scalars through its own switch. Both format fractional numbers with the same
 * code. Texts are read one code point at a time, and what is read is either copied as its original
 * bytes or escaped. A value with no text form throws from whatever depth it sits at, and the
 * partial string is lost with it.
 */
#include "util/value_notation.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "util/text.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;
using text::next_code_point;

// Separators, format characters and private-use code points beyond Latin-1,
// which the inline notation escapes like other invisible characters.
constexpr std::array<std::pair<char32_t, char32_t>, 24> invisible_ranges{{
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFF}, {0x100000, 0x10FFFF},
}};

// False sends a character to a numeric escape in the inline notation. Besides control characters,
// the no-break space U+00A0 and the soft hyphen U+00AD count as invisible; the table covers only
// what lies beyond Latin-1.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
  for (auto [first, last] : invisible_ranges)
    if (c >= first && c <= last) return false;
  return true;
}

void append_inline_char(std::string& out, char32_t c, std::string_view bytes, char quote) {
  // Only the enclosing quote is escaped; the other kind is copied as printable. The named escapes
  // must come before the is_printable test, which would turn a line break into \x0a.
  if (c == '\\' || c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else if (is_printable(c)) {
    out += bytes;
  } else if (c <= 0xFF) {
    out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c));
  } else if (c <= 0xFFFF) {
    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(c));
  }
}

std::string inline_text(std::string_view text) {
  // A text with both kinds stays single-quoted: it's "so" comes out as 'it\'s "so"'.
  bool double_quoted = text.find('\'') != text.npos && text.find('"') == text.npos;
  char quote = double_quoted ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    // A failed read moves `at` on by one byte, so the loop still ends and the byte at `start` is
    // the one to escape.
    std::optional<char32_t> c = next_code_point(text, at);
    if (c)
      append_inline_char(out, *c, text.substr(start, at - start), quote);
    else
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
  }
  out += quote;
  return out;
}

// Shortest digits that read back to `value`, placed as a point number when the
// point falls within 4 places before and 16 after the first digit, otherwise
// with an exponent of at least two digits: 0.0001, 1e-05, 1e+16, 100.0.
std::string finite_float_text(double value) {
  // The longest double in this form takes 24 characters, as -1.7976931348623157e+308, so the
  // buffer suffices and result.ec needs no check.
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // The sign goes out first so that the positions below count from the first digit. Negative zero
  // keeps it and gives -0.0.
  std::string out = text.front() == '-' ? "-" : "";
  if (!out.empty()) text.remove_prefix(1);
  std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = std::stoi(std::string(text.substr(e + 1)));
  // The number of digits before the decimal point, or zero and below when the value is under 1.
  // 12.5 arrives as 1.25e+01, giving digits 125 and point 2; 0.00125 arrives as 1.25e-03, giving
  // point -2.
  int point = exponent + 1;
  auto size = static_cast<int>(digits.size());
  // At the edges, 0.0001 has point -3 and is written out while 0.00001 has -4 and takes an
  // exponent; 1e15 has 16 and is written out while 1e16 has 17.
  if (point <= -4 || point > 16) {
    out += digits.substr(0, 1);
    if (size > 1) out += "." + digits.substr(1);
    return out + fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point < size) return out + digits.substr(0, point) + "." + digits.substr(point);
  // No digits are left for after the point: 100 has digits 1 and point 3, so two zeros fill the
  // gap and .0 marks the number as fractional.
  return out + digits + std::string(static_cast<std::size_t>(point - size), '0') + ".0";
}

// NaN and the infinities are taken out here because finite_float_text parses an exponent, which
// they lack. An infinity keeps its sign, a NaN does not.
std::string float_text(double value, std::string_view infinity, std::string_view not_a_number) {
  if (std::isnan(value)) return std::string(not_a_number);
  if (std::isinf(value)) return (value < 0 ? "-" : "") + std::string(infinity);
  return finite_float_text(value);
}

void append_json_escape(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    c -= 0x10000;
    append_json_escape(out, 0xD800 + (c >> 10));
    append_json_escape(out, 0xDC00 + (c & 0x3FF));
    return;
  }
  out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
}

void append_json_char(std::string& out, char32_t c, std::string_view bytes, bool ascii_only) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      break;
  }
  // Control characters with a short form have already returned. Without `ascii_only`, DEL is
  // copied as it is.
  if (c < 0x20 || (ascii_only && c >= 0x7F))
    append_json_escape(out, c);
  else
    out += bytes;
}

void append_json_text(std::string& out, std::string_view text, bool ascii_only) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    std::optional<char32_t> c = next_code_point(text, at);
    if (c)
      append_json_char(out, *c, text.substr(start, at - start), ascii_only);
    else
      append_json_char(out, 0xFFFD, replacement, ascii_only);
  }
  out += '"';
}

[[noreturn]] void refuse(const Json& value) {
  throw std::invalid_argument(std::string("no text form for a ") + value.type_name() + " value");
}

// Writes a map or a sequence with ", " between items; `key` writes a map key
// with its ": ", `item` a value. Returns false for any other value.
template <typename WriteKey, typename WriteItem>
bool append_container(std::string& out, const Json& value, WriteKey key, WriteItem item) {
  // Nothing has been appended when this returns false, so the caller can go on to write the value
  // as a scalar.
  if (!value.is_object() && !value.is_array()) return false;
  out += value.is_object() ? '{' : '[';
  bool first = true;
  for (const auto& entry : value.items()) {
    if (!first) out += ", ";
    // For an array, items() gives the index as the key, which must not be written.
    if (value.is_object()) key(entry.key());
    item(entry.value());
    first = false;
  }
  out += value.is_object() ? '}' : ']';
  return true;
}

void append_inline(std::string& out, const Json& value) {
  auto key = [&out](const std::string& text) { out += inline_text(text) + ": "; };
  // Calls back into append_inline, so the stack grows with the nesting depth of the value.
  auto item = [&out](const Json& inner) { append_inline(out, inner); };
  if (append_container(out, value, key, item)) return;
  switch (value.type()) {
    case Json::value_t::string:
      out += inline_text(value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above the int64_t maximum would not survive
    // that conversion.
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += float_text(value.get<double>(), "inf", "nan");
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::null:
      out += "None";
      return;
    default:
      refuse(value);
  }
}

void append_json(std::string& out, const Json& value, bool ascii_only) {
  auto key = [&out, ascii_only](const std::string& text) {
    append_json_text(out, text, ascii_only);
    out += ": ";
  };
  auto item = [&out, ascii_only](const Json& inner) { append_json(out, inner, ascii_only); };
  if (append_container(out, value, key, item)) return;
  switch (value.type()) {
    case Json::value_t::string:
      append_json_text(out, value.get_ref<const std::string&>(), ascii_only);
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    // Standard JSON has no infinities or NaN, so a strict reader refuses a text that holds them.
    case Json::value_t::number_float:
      out += float_text(value.get<double>(), "Infinity", "NaN");
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    default:
      refuse(value);
  }
}

}  // namespace

std::string to_inline_notation(const Json& value) {
  std::string out;
  append_inline(out, value);
  return out;
}

std::string to_one_line_json(const Json& value, bool ascii_only) {
  std::string out;
  append_json(out, value, ascii_only);
  return out;
}

}  // namespace veltrin
