// UTF-8 text encoded for an export file in a code page an operator names.
// The encoder promises to encode exactly as the system's converter does and
// never to substitute a character; iconv, called directly, is the reference.
//
// Input: one byte picks the encoding's spelling (the last choice takes the
// spelling from the input's first line instead), the rest is the text.

#include <errno.h>
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/finding.h"
#include "util/text.h"
#include "util/text_encoding.h"

namespace {

using veltrin::fuzz::require;

struct Spelling {
  const char* written;  // as an operator writes it in the settings
  const char* iconv;    // the converter it must agree with; null: refused
};

constexpr Spelling kSpellings[] = {
    {"cp1251", "CP1251"},
    {"windows-1251", "CP1251"},
    {"Windows_1251", "CP1251"},
    {"koi8_r", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"latin-1", "ISO-8859-1"},
    {"Latin_1", "ISO-8859-1"},
    {"iso-8859-5", "ISO-8859-5"},
    {"cp866", "CP866"},
    {"cp1252", "CP1252"},
    {"ascii", "ASCII"},
    {"utf-8", "UTF-8"},
    {"utf_8", "UTF-8"},
    {"shift_jis", "SHIFT_JIS"},
    {"euc-jp", "EUC-JP"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"cp1251//TRANSLIT", nullptr},
    {"cp1251 ", nullptr},
    {"", nullptr},
};
constexpr std::size_t kChoices = sizeof kSpellings / sizeof kSpellings[0] + 1;

// `utf8` through a fresh converter, its closing shift sequence included;
// nothing when the converter refuses any of it.
std::optional<std::string> iconv_encode(const char* encoding, std::string_view utf8) {
  iconv_t converter = iconv_open(encoding, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1))
    veltrin::fuzz::finding("iconv lacks a listed code page");
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* target = out.data();
  std::size_t target_left = out.size();
  bool refused =
      iconv(converter, &in, &in_left, &target, &target_left) == static_cast<std::size_t>(-1) ||
      iconv(converter, nullptr, nullptr, &target, &target_left) == static_cast<std::size_t>(-1);
  iconv_close(converter);
  if (refused) return std::nullopt;
  out.resize(out.size() - target_left);
  return out;
}

std::optional<std::string> product_encode(const std::string& name, std::string_view utf8) {
  veltrin::text::TextEncoder encoder(name);
  std::string out;
  try {
    encoder.encode(utf8, out);
    return out;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

void check_listed(const Spelling& spelling, std::string_view utf8) {
  if (spelling.iconv == nullptr) {
    try {
      veltrin::text::TextEncoder encoder(spelling.written);
    } catch (const std::invalid_argument&) {
      return;
    }
    veltrin::fuzz::finding("a spelling that lets the system choose was taken");
  }
  std::optional<std::string> encoded = product_encode(spelling.written, utf8);
  if (!veltrin::text::is_valid_utf8(utf8)) {
    require(!encoded, "text that is not UTF-8 was encoded");
    return;
  }
  require(encoded == iconv_encode(spelling.iconv, utf8),
          "the encoder and the system's converter disagree");
}

// A name from outside: only letters, digits, '-', '_' and '.' may pass.
void check_named(std::string_view input) {
  std::size_t end = std::min(input.find('\n'), input.size());
  std::string name(input.substr(0, std::min<std::size_t>(end, 24)));
  bool plain =
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
      std::string::npos;
  try {
    product_encode(name, input.substr(std::min(end + 1, input.size())));
  } catch (const std::invalid_argument&) {
    return;
  }
  require(plain, "an encoding name with other characters was taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t choice = data[0] % kChoices;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (choice == kChoices - 1) {
    check_named(rest);
  } else {
    check_listed(kSpellings[choice], rest);
  }
  return 0;
}
