#pragma once

// Encoding UTF-8 text into a named character encoding (cp1251 and the like)
// for export files. Names are taken as an operator writes them, in the usual
// spellings: cp1251, windows-1251, utf-8, utf_8, koi8_r, latin-1 and so on.

#include <memory>
#include <string>
#include <string_view>

namespace veltrin::text {

class SingleByteTable;

class TextEncoder {
 public:
  // Raises std::invalid_argument "unknown encoding: {name}" when the system
  // knows no such encoding.
  explicit TextEncoder(const std::string& name);
  ~TextEncoder();
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;

  // Appends the encoded `utf8` to `out`. Raises std::runtime_error naming the
  // character and its position when the encoding cannot represent it, or when
  // `utf8` is not UTF-8; `out` then holds what came before it. Never
  // substitutes a character.
  void encode(std::string_view utf8, std::string& out);

 private:
  struct System;
  // Encodes through the system, for encodings that neither pass UTF-8 as it
  // is nor fit a table.
  void encode_with_system(std::string_view utf8, std::string& out);

  std::string name_;
  std::unique_ptr<System> system_;
  bool passes_utf8_ = false;
  std::shared_ptr<const SingleByteTable> table_;  // for single-byte code pages
};

}  // namespace veltrin::text
