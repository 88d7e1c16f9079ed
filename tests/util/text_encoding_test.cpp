#include "util/text_encoding.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace veltrin::text
