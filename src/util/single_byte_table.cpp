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
  std::size_t written = out.size();
  out.resize(written + utf8.size());  // one byte per character is never more than UTF-8 takes
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t character = at;
    std::int16_t byte = next_byte(utf8, at);
    if (byte == kAbsent) {
      out.resize(written);
      return character;
    }
    out[written++] = static_cast<char>(byte);
  }
  out.resize(written);
  return std::nullopt;
}

std::int16_t SingleByteTable::next_byte(std::string_view utf8, std::size_t& at) const {
  auto lead = static_cast<unsigned char>(utf8[at]);
  if (lead < 0x80) {  // the common case, kept fast
    ++at;
    return bytes_[lead];
  }
  std::optional<char32_t> c = next_code_point(utf8, at);
  return c && *c < kCharacters ? bytes_[*c] : kAbsent;
}

}  // namespace veltrin::text
