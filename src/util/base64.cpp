/*
 * Packs input three bytes at a time into four characters; the line form encodes everything first
 * and then slices the finished text.
 */
#include "util/base64.h"

namespace veltrin::base64 {

std::string encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    unsigned group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      // The cast stops bytes above 0x7F from being sign-extended over their neighbours in the
      // group.
      unsigned byte = i < count ? static_cast<unsigned char>(bytes[at + i]) : 0;
      group = (group << 8) | byte;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // One byte left over gives two characters and two '=': "M" (0x4D) becomes "TQ==".
      text.push_back(i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=');
    }
  }
  return text;
}

std::string encode_lines(std::string_view bytes, std::size_t line_length) {
  std::string encoded = encode(bytes);
  std::string lines;
  // `line_length` must be above zero: it divides here and advances the loop below.
  lines.reserve(encoded.size() + encoded.size() / line_length * 2 + 2);
  for (std::size_t at = 0; at < encoded.size(); at += line_length) {
    lines.append(encoded, at, line_length);
    lines.append("\r\n");
  }
  return lines;
}

}  // namespace veltrin::base64
