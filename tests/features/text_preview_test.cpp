/*
 * Checks that character counts and prefixes keep multi-byte UTF-8 characters whole and take a
 * stray byte as one character.
 */
#include "features/text_preview.h"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

TEST(TextPreviewTest, CharactersAreCountedAndCutWholeAStrayByteBeingOne) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string first_two;
  };
  // One literal is split after \xFF because b and c are hex digits and would be read into the
  // escape.
  const Case cases[] = {
      {"", 0, ""},
      {"abc", 3, "ab"},
      {"Люкс", 4, "Лю"},
      {"a\xFF"
       "bc",
       4, "a\xFF"},
      {"\xFF\xFE", 2, "\xFF\xFE"},
      {"a\xD0", 2, "a\xD0"},  // a sequence cut short by the end
      {"€x", 2, "€x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(character_count(c.text), c.count) << c.text;
    EXPECT_EQ(first_characters(c.text, 2), c.first_two) << c.text;
  }
  EXPECT_EQ(first_characters("Люкс", 500), "Люкс");
}

}  // namespace
}  // namespace veltrin
