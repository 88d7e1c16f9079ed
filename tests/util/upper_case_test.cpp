/*
 * Checks that to_upper capitalises Latin, Greek and Cyrillic letters beyond ASCII, leaves ß, signs
 * and Japanese as they are, and carries invalid bytes through while still capitalising their
 * neighbours.
 */
#include "util/upper_case.h"

#include <gtest/gtest.h>

namespace veltrin::text {
namespace {

TEST(ToUpper, CapitalisesTheSmallLettersOfEachAlphabetAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"m_vn_log $#1", "M_VN_LOG $#1"},
      {"café ÿ ß ÷", "CAFÉ Ÿ ß ÷"},
      {"ставки ёжик ђ", "СТАВКИ ЁЖИК Ђ"},
      {"αβγ ς", "ΑΒΓ Σ"},
      {"ąčę ł", "ĄČĘ Ł"},
      {"日本 ✓", "日本 ✓"},
      {"a\xff\xc3z", "A\xff\xc3Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_upper(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace veltrin::text
