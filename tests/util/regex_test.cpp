/*
 * Checks what the pattern class finds in ordinary, invalid and empty-matching text, and how it
 * refuses a bad pattern.
 */
#include "util/regex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrin::text {
namespace {

using ::testing::ElementsAre;

TEST(Regex, MatchesWithoutRegardToCaseAndAcrossScripts) {
  Regex from(R"(FROM\s+(\w+))");
  EXPECT_EQ(from.first_group("select * from\n\tзаказы_1 x"), "заказы_1");
  EXPECT_THAT(from.all_groups("FROM a FROM b, from c"), ElementsAre("a", "b", "c"));
  EXPECT_EQ(from.first_group("select 1"), std::nullopt);
}

TEST(Regex, SubjectsThatAreNotUtf8MatchOnlyInTheirValidParts) {
  Regex word(R"((\w+))");
  // The literal is split because "\xfecd" would be read as a single hex escape.
  EXPECT_THAT(word.all_groups("ab\xff\xfe"
                              "cd"),
              ElementsAre("ab", "cd"));
}

TEST(Regex, EmptyMatchesAdvance) {
  // One empty match before a, one before b and one at the end; a search that did not step forward
  // would stay at the start.
  EXPECT_THAT(Regex("(x*)").all_groups("ab"), ElementsAre("", "", ""));
}

TEST(Regex, ABadPatternIsRefusedWithItsReason) {
  try {
    Regex("(unclosed");
    ADD_FAILURE() << "the pattern was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Invalid regular expression: missing closing"));
  }
}

}  // namespace
}  // namespace veltrin::text
