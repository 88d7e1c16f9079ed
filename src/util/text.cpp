/*
 * Checks, decodes and writes UTF-8. Reading rests on next_code_point, which takes the length from
 * the lead byte, has decode verify the sequence and moves the offset on even after a failure, so
 * that the loops built on it always end. Validation jumps over ASCII runs first and decodes only
 * what lies between them.
 */
#include "util/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace veltrin::text {
namespace {

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
  return 0;
}

// The code point of the `length`-byte sequence at `at`; nothing when the
// sequence is cut short, malformed, overlong, a surrogate or beyond U+10FFFF.
std::optional<char32_t> decode(std::string_view text, std::size_t at, std::size_t length) {
  // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0, below
  // 0x80, and is rejected as overlong.
  static constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
  if (length == 0 || at + length > text.size()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[at]);
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < smallest[length] || value > 0x10FFFF || surrogate) return std::nullopt;
  return value;
}

// The offset of the first byte at or after `at` that is not ASCII, or the end.
// Eight bytes are looked at together: most text checked here (log files,
// exported rows) is mostly ASCII.
std::size_t skip_ascii(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  while (text.size() - at >= sizeof word) {
    // memcpy because the text may start at any address, where a direct 64-bit read could be
    // misaligned.
    std::memcpy(&word, text.data() + at, sizeof word);
    // Some byte of these eight is not ASCII; the byte loop below finds which.
    if ((word & kHighBits) != 0) break;
    at += sizeof word;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

}  // namespace

std::string_view trim(std::string_view text, std::string_view blanks) {
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
  std::optional<char32_t> c = decode(text, at, length);
  // A bad sequence costs one byte only, so a valid character right after it is still found. `at`
  // must be inside the text on entry.
  at += c ? length : 1;
  return c;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t at = skip_ascii(text, 0); at < text.size(); at = skip_ascii(text, at)) {
    std::size_t start = at;
    if (!next_code_point(text, at)) return start;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Tells a character still missing its last bytes from a malformed one: a text ending in E2 82
// gives true, since E2 announces three bytes and 82 continues it.
bool is_cut_short_at_end(std::string_view text, std::size_t at) {
  const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
  if (length < 2 || at + length <= text.size()) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
  return true;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (next_code_point(text, at)) {
      out.append(text.substr(start, at - start));
    } else {
      // One U+FFFD for each byte skipped, so the result can outgrow the reserved size: a bad byte
      // becomes three.
      append_utf8(out, U'\uFFFD');
    }
  }
  return out;
}

}  // namespace veltrin::text
