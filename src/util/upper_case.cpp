#include "util/upper_case.h"

#include "util/text.h"

namespace veltrin::text {
namespace {

// Alphabets whose capital and small letters alternate, capital first.
bool in_alternating_block(char32_t c) {
  return (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
         (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F);
}

// Latin Extended-A between 0x139 and 0x148 (and 0x179 to 0x17E): small letters are even.
bool in_shifted_block(char32_t c) {
  return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
}

char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (in_alternating_block(c) && c % 2 == 1) return c - 1;
  if (in_shifted_block(c) && c % 2 == 0) return c - 1;
  return c;
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {  // the common case, kept fast
      result += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte);
      ++at;
      continue;
    }
    std::size_t start = at;
    std::optional<char32_t> c = next_code_point(text, at);
    if (c)
      append_utf8(result, upper(*c));
    else
      result.append(text.substr(start, at - start));
  }
  return result;
}

}  // namespace veltrin::text
