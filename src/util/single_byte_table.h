#pragma once

// A single-byte code page (cp1251, koi8-r, latin-1 and the like) held as a
// table from character to byte, so that encoding a text costs one lookup per
// character instead of a call into the system's converter. The table is made
// from the system's own answers, one character at a time, so it encodes
// exactly as the system does.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::text {

// One character's encoding as the system gives it; nothing when the code page
// lacks the character.
using EncodeOne = std::function<std::optional<std::string>(char32_t)>;

class SingleByteTable {
 public:
  // The table of the code page `encode_one` speaks for, or null when some
  // character of the Basic Multilingual Plane encodes to other than one byte
  // (multi-byte and stateful encodings). Single-byte code pages hold no
  // character beyond that plane.
  static std::unique_ptr<const SingleByteTable> build(const EncodeOne& encode_one);

  // Appends the encoding of `utf8` to `out`. Gives the offset of the first
  // character the code page lacks, or of the first byte that is not UTF-8,
  // with `out` then holding the encoding of what came before it.
  std::optional<std::size_t> encode(std::string_view utf8, std::string& out) const;

 private:
  static constexpr std::size_t kCharacters = 0x10000;
  static constexpr std::int16_t kAbsent = -1;

  std::vector<std::int16_t> bytes_ = std::vector<std::int16_t>(kCharacters, kAbsent);
};

}  // namespace veltrin::text
