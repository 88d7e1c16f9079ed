#include "util/text_encoding.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <map>
#include <optional>

#include "util/text.h"

namespace veltrin::text {
namespace {

TEST(TextEncoderTest, NamesInTheUsualSpellingsEncode) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"cp1251", "Жд;1\r\n", "\xC6\xE4;1\r\n"},
      {"CP1251", "Ж", "\xC6"},
      {"windows-1251", "Ж", "\xC6"},
      {"utf-8", "Ж", "\xD0\x96"},
      {"utf_8", "Ж", "\xD0\x96"},
      {"UTF8", "Ж", "\xD0\x96"},
      {"koi8_r", "Ж", "\xF6"},
      {"koi8-r", "Ж", "\xF6"},
      {"latin-1", "é", "\xE9"},
      {"latin1", "é", "\xE9"},
      {"iso-8859-1", "é", "\xE9"},
  };
  for (const Case& c : cases) {
    TextEncoder encoder(c.name);
    std::string out = "kept:";
    encoder.encode(c.text, out);
    EXPECT_EQ(out, "kept:" + c.bytes) << c.name;
  }
}

TEST(TextEncoderTest, UnknownNamesAndSubstitutingSuffixesAreRefused) {
  for (const char* name : {"nope", "", "cp1251//TRANSLIT", "cp1251//IGNORE", "utf 8"}) {
    try {
      TextEncoder encoder(name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), std::string("unknown encoding: ") + name);
    }
  }
}

TEST(TextEncoderTest, AnUnrepresentableCharacterFailsAndNamesItsPosition) {
  TextEncoder encoder("cp1251");
  std::string out;
  try {
    encoder.encode("Ab\xD0\x96\xE4\xB8\xAD;", out);  // "AbЖ中;"
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "'cp1251' codec can't encode character U+4E2D in position 3");
  }
  EXPECT_EQ(out, "Ab\xC6") << "the text before the culprit";
  std::string next;
  encoder.encode("ok", next);
  EXPECT_EQ(next, "ok") << "the encoder recovers";
  EXPECT_THROW(TextEncoder("utf-8").encode("a\xFF", next), std::runtime_error)
      << "bytes that are not UTF-8 are never passed on";
}

// cp1251 and koi8_r encode through a table, cp1258 (which splits some
// characters into a letter and an accent) through the system's converter.
TEST(TextEncoderTest, FaultsAreReportedAlikeWhateverTheEncoding) {
  struct Case {
    const char* text;
    const char* error;  // after "'{name}' codec can't encode "
    const char* kept;   // what the output holds after the fault
  };
  const Case cases[] = {
      {"a\xFF", "byte 0xff in position 1: not UTF-8", ""},
      {"A\xE4\xB8\xAD\xFF", "byte 0xff in position 2: not UTF-8", ""},  // "A中" before it
      {"A\xE4\xB8\xAD;", "character U+4E2D in position 1", "A"},
      {"A\xF0\x9F\x98\x80;", "character U+1F600 in position 1", "A"},
  };
  for (const char* name : {"cp1251", "koi8_r", "cp1258"}) {
    TextEncoder encoder(name);
    for (const Case& c : cases) {
      std::string out = "kept:";
      try {
        encoder.encode(c.text, out);
        ADD_FAILURE() << name << ": no error for " << c.error;
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string("'") + name + "' codec can't encode " + c.error);
      }
      EXPECT_EQ(out, std::string("kept:") + c.kept) << name << ": " << c.error;
    }
  }
}

// The system's converter used directly: the reference the encoder must match.
#ifdef _WIN32
class SystemConverter {
 public:
  explicit SystemConverter(const char* name) : code_page_(code_page_of(name)) {}
  bool known() const { return IsValidCodePage(code_page_) != 0; }

  // `utf8` alone; nothing when the code page has no such character.
  std::optional<std::string> encode(const std::string& utf8) {
    wchar_t wide[4];
    int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), wide, 4);
    char buffer[32];
    BOOL used_default = FALSE;
    int length = WideCharToMultiByte(code_page_, code_page_ == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS,
                                     wide, wide_length, buffer, sizeof buffer, nullptr,
                                     code_page_ == CP_UTF8 ? nullptr : &used_default);
    if (wide_length == 0 || length == 0 || used_default) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
  }

 private:
  static UINT code_page_of(const std::string& name) {
    const std::map<std::string, UINT> pages = {
        {"CP1251", 1251}, {"KOI8-R", 20866}, {"KOI8-U", 21866}, {"LATIN1", 28591},
        {"CP1252", 1252}, {"CP1250", 1250},  {"CP866", 866},    {"ISO-8859-5", 28595},
        {"IBM037", 37},   {"CP1255", 1255},  {"CP1258", 1258},  {"UTF-8", CP_UTF8}};
    return pages.at(name);
  }

  UINT code_page_;
};
#else
class SystemConverter {
 public:
  explicit SystemConverter(const char* name) : converter_(iconv_open(name, "UTF-8")) {}
  bool known() const { return converter_ != reinterpret_cast<iconv_t>(-1); }
  ~SystemConverter() {
    if (known()) iconv_close(converter_);
  }
  SystemConverter(const SystemConverter&) = delete;
  SystemConverter& operator=(const SystemConverter&) = delete;

  // `utf8` alone, reset sequence included; nothing when the converter refuses.
  std::optional<std::string> encode(const std::string& utf8) {
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char buffer[32];
    char* target = buffer;
    std::size_t target_left = sizeof buffer;
    std::size_t done = iconv(converter_, &in, &in_left, &target, &target_left);
    iconv(converter_, nullptr, nullptr, &target, &target_left);
    if (done == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(buffer, target);
  }

 private:
  iconv_t converter_;
};
#endif

// Single-byte code pages, the EBCDIC one among them (where even the letters
// move), code pages whose converter splits some characters into a letter and
// an accent, and UTF-8: every character of the Basic Multilingual Plane and
// a spread of those beyond it encodes exactly as the system's converter does.
TEST(TextEncoderTest, EveryCharacterEncodesAsTheSystemConverterDoes) {
  for (const char* name : {"CP1251", "KOI8-R", "KOI8-U", "LATIN1", "CP1252", "CP1250", "CP866",
                           "ISO-8859-5", "IBM037", "CP1255", "CP1258", "UTF-8"}) {
    SystemConverter reference(name);
    if (!reference.known()) {
      // A system without the code page (Wine has no EBCDIC): the encoder says so.
      EXPECT_THROW(TextEncoder{name}, std::invalid_argument) << name;
      continue;
    }
    TextEncoder encoder(name);
    int differences = 0;
    for (char32_t c = 0; c <= 0x10FFFF && differences < 5; c += c < 0x10000 ? 1 : 0x3FF) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string utf8;
      append_utf8(utf8, c);
      std::optional<std::string> encoded = std::string();
      try {
        encoder.encode(utf8, *encoded);
      } catch (const std::runtime_error&) {
        encoded.reset();
      }
      if (encoded != reference.encode(utf8)) {
        ADD_FAILURE() << name << " U+" << std::hex << static_cast<std::uint32_t>(c);
        ++differences;
      }
    }
  }
}

}  // namespace
}  // namespace veltrin::text
