/*
 * Checks the text that value_text gives for null, integer, floating-point and string values.
 */
#include "core/db/driver/value_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin::db {
namespace {

TEST(ValueText, WritesEachKindOfValue) {
  struct Case {
    Value value;
    std::string expected;
  };
  // -9007199254740993 is one beyond what a double holds exactly, so integers must not pass through
  // one. Doubles keep the digits needed to read them back.
  const std::vector<Case> cases = {
      {Value(), "None"},
      {Value(std::int64_t{42}), "42"},
      {Value(std::int64_t{-9'007'199'254'740'993}), "-9007199254740993"},
      {Value(100.0), "100"},
      {Value(90.5), "90.5"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(1e-05), "1e-05"},
      {Value(std::string("Люкс \"A\"")), "Люкс \"A\""},
      {Value(std::string()), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(c.value), c.expected) << c.expected;
}

}  // namespace
}  // namespace veltrin::db
