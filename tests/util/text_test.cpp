#include "util/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veltrin::text {
namespace {

TEST(Trim, RemovesTheGivenBlanksAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string blanks;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {" \t\r\n\v\fa b\f\v\n\r\t ", std::string(kBlanks), "a b"},
      {"a  b", std::string(kBlanks), "a  b"},
      {" \t\n ", std::string(kBlanks), ""},
      {"", std::string(kBlanks), ""},
      {"\xC2\xA0x\xC2\xA0", std::string(kBlanks), "\xC2\xA0x\xC2\xA0"},  // no-break space stays
      {"\n 12 \t\n", " \t", "\n 12 \t\n"},
      {" \t12\t ", " \t", "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.text, c.blanks), c.expected) << c.text;
}

TEST(NextCodePoint, DecodesOneSequenceAndMovesPastIt) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::size_t at = 0;
  std::vector<std::pair<char32_t, std::size_t>> read;
  while (at < text.size()) {
    std::optional<char32_t> c = next_code_point(text, at);
    ASSERT_TRUE(c.has_value()) << at;
    read.emplace_back(*c, at);
  }
  EXPECT_EQ(read, (std::vector<std::pair<char32_t, std::size_t>>{
                      {U'a', 1}, {U'é', 3}, {U'€', 6}, {U'😀', 10}}));
}

TEST(NextCodePoint, AnInvalidSequenceGivesNothingAndMovesOneByte) {
  const std::string text = "\xE2\x82x";  // cut short by the x
  std::size_t at = 0;
  EXPECT_EQ(next_code_point(text, at), std::nullopt);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(next_code_point(text, at), std::nullopt);
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(next_code_point(text, at), U'x');
}

TEST(Utf8Validity, FindsTheFirstByteOutsideAValidSequence) {
  struct Case {
    std::string text;
    std::optional<std::size_t> first_invalid;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"plain ASCII", std::nullopt},
      {"Отель «Морской» € 😀", std::nullopt},
      {"\xF4\x8F\xBF\xBF", std::nullopt},       // U+10FFFF, the last code point
      {"ab\x80", 2},                            // continuation byte without a lead
      {"\xC0\xAF", 0},                          // overlong '/'
      {"\xE0\x80\xAF", 0},                      // overlong in three bytes
      {"ok\xE2\x82", 2},                        // cut short by the end
      {"\xC3\x28", 0},                          // lead followed by ASCII
      {"x\xED\xA0\x80", 1},                     // surrogate
      {"\xF4\x90\x80\x80", 0},                  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0},              // five-byte form
      {"\xC3\xA9\xFF", 2},                      // after a valid two-byte sequence
      {"0123456\x80", 7},                       // just before a run of eight bytes ends
      {"01234567\x80", 8},                      // just after one
      {"0123456789abcdef\xC3\xA9xyz\xFF", 21},  // after runs of eight and a letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), !c.first_invalid.has_value()) << c.text;
  }
}

TEST(Utf8Validity, TellsACharacterCutShortByTheEndFromABadByte) {
  struct Case {
    std::string text;
    std::size_t at;
    bool cut_short;
  };
  const std::vector<Case> cases = {
      {"ok\xE2\x82", 2, true},       // two of three bytes written
      {"ok\xF0", 2, true},           // the lead alone
      {"ok\xE2\x82\xAC", 2, false},  // complete
      {"ok\xE2x", 2, false},         // a lead followed by ASCII
      {"ok\x80", 2, false},          // a continuation byte without a lead
      {"ok\xFF", 2, false},          // never a lead
      {"ok", 1, false},              // ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(is_cut_short_at_end(c.text, c.at), c.cut_short) << c.text;
}

TEST(Utf8Validity, ReplacesEachByteOutsideAValidSequenceAndKeepsTheRest) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Отель «Морской» € 😀", "Отель «Морской» € 😀"},
      {"last read: '\xD0'", "last read: '" + r + "'"},  // a character cut in half
      {"ok\xE2\x82", "ok" + r + r},                     // two of three bytes
      {"\xE2\x82x", r + r + "x"},                       // cut short by an ASCII byte
      {"\xC0\xAF", r + r},                              // overlong '/'
      {"x\xED\xA0\x80y", "x" + r + r + r + "y"},        // surrogate
      {"\xFF\xC3\xA9\x80", r + "\xC3\xA9" + r},         // around a valid sequence
  };
  for (const Case& c : cases) {
    std::string replaced = replace_invalid_utf8(c.text);
    EXPECT_EQ(replaced, c.expected) << c.text;
    EXPECT_TRUE(is_valid_utf8(replaced)) << c.text;
  }
}

}  // namespace
}  // namespace veltrin::text
