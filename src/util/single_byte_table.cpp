#include "util/single_byte_table.h"

#include "util/text.h"

namespace veltrin::text {

std::unique_ptr<const SingleByteTable> SingleByteTable::build(const EncodeOne& encode_one) {
  auto table = std::make_unique<SingleByteTable>();
  for (char32_t c = 0; c < kCharacters; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates are no characters
    std::optional<std::string> bytes = encode_one(c);
    if (!bytes) continue;
    if (bytes->size() != 1) return nullptr;
    table->bytes_[c] = static_cast<unsigned char>(bytes->front());
  }
  return table;
}

std::optional<std::size_t> SingleByteTable::encode(std::string_view utf8, std::string& out) const {
  std::size_t start = out.size();
  out.resize(start + utf8.size());  // one byte per character is never more than UTF-8 takes
  // Locals, not members: each byte written could otherwise alias them and
  // make the compiler read them again for every character.
  const std::int16_t* bytes = bytes_.data();
  char* target = out.data() + start;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t character = at;
    auto lead = static_cast<unsigned char>(utf8[at]);
    std::int16_t byte = bytes[lead];
    if (lead < 0x80) {  // the common case, kept fast
      ++at;
    } else {
      std::optional<char32_t> c = next_code_point(utf8, at);
      byte = c && *c < kCharacters ? bytes[*c] : kAbsent;
    }
    if (byte == kAbsent) {
      out.resize(static_cast<std::size_t>(target - out.data()));
      return character;
    }
    *target++ = static_cast<char>(byte);
  }
  out.resize(static_cast<std::size_t>(target - out.data()));
  return std::nullopt;
}

}  // namespace veltrin::text
