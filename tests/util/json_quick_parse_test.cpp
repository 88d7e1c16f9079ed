/*
 * Holds the quick JSON reader against nlohmann's general parser, which serves as the reference.
 * Texts in the first table must be taken, and the result is compared through a string that a
 * recursive walk builds from each document. Texts in the second must come back as an empty
 * optional, while the general parser confirms whether they are valid at all. A change in what the
 * quick reader accepts therefore moves a text between the tables.
 */
#include "util/json_quick_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// The kinds of every value, in order, with the text of each scalar: equal
// documents of other number kinds (1 and 1.0) differ here.
void describe(const Json& value, std::string& out) {
  out += value.type_name();
  // The type name is "number" for signed, unsigned and floating values alike, so the enum's value
  // is added to tell them apart.
  out += std::to_string(static_cast<int>(value.type()));
  if (value.is_object()) {
    out += '{';
    // An ordered_json walks its members as inserted, so {"z": 1, "a": 2} read in another order
    // gives another string.
    for (const auto& [key, member] : value.items()) {
      out += key + ':';
      describe(member, out);
      out += ',';
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (const Json& element : value) {
      describe(element, out);
      out += ',';
    }
    out += ']';
  } else {
    out += value.dump();
  }
}

std::string described(const Json& value) {
  std::string out;
  describe(value, out);
  return out;
}

std::string nested(int depth) {
  // Depth 2 gives [[1]]. The tables use 100, which is taken, and 101, which is left to the general
  // parser, so both sides of the depth limit are held.
  return std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']');
}

// What the quick path takes it reads as the general parser does, members,
// order and number kinds alike.
TEST(JsonQuickParseTest, ReadsWhatItTakesAsTheGeneralParserDoes) {
  // The integers include both ends of the 64-bit ranges; one step beyond either end is in the
  // other test's table. The escaped bytes include U+D7FF and U+E000, the neighbours of the
  // surrogate range.
  const std::vector<std::string> texts = {
      R"({"prices": [{"date": "2026-03-01", "category": "DBL", "ratecode": "BAR",
          "price": 120.5, "guests": 2, "children_rates": [{"price": 10, "age_category": "C1"}]}]})",
      R"({"z": 1, "a": 2, "m": {"y": [], "b": {}}})",
      "7",
      "-0",
      "0",
      "-7",
      "18446744073709551615",
      "-9223372036854775808",
      "9223372036854775808",
      "1.0",
      "-0.0",
      "1e5",
      "1E+5",
      "2.5e-3",
      "0.1",
      "1.7976931348623157e308",
      "4.9e-324",
      "123456789012345678901234567890.5",
      "true",
      "false",
      "null",
      "[]",
      "{}",
      "\"\"",
      " \t\r\n[ 1 , \"a\" ,true,false,null ] \n",
      R"("escapes \" \\ \/ \b \f \n \r \t end")",
      "\"Двухместный номер\"",
      "\"\xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf \xee\x80\x80\"",
      "\"" + std::string(1000, 'x') + "\"",
      nested(100),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::optional<Json> quick = json_quick::parse(text);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(described(*quick), described(Json::parse(text)));
  }
}

// Anything the general parser refuses, and what it alone decides, is left to it.
TEST(JsonQuickParseTest, LeavesTheRestToTheGeneralParser) {
  struct Case {
    std::string text;
    bool valid;  // for the general parser
  };
  // The text with a NUL inside needs its length of 10 spelled out, or the string would end at that
  // byte.
  const std::vector<Case> cases = {
      {"", false},
      {" ", false},
      {"{", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1: 2}", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"-", false},
      {"+1", false},
      {"tru", false},
      {"nul", false},
      {"True", false},
      {"[1] x", false},
      {"\"open", false},
      {"\"tab\there\"", false},
      {std::string("\"nul\0byte\"", 10), false},
      {"\"\\x\"", false},
      {"\"\\", false},
      {"\"\xc0\xaf\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xe2\x82\"", false},
      {"\"\x80\"", false},
      {"\"\xff\"", false},
      {"1e999", false},
      {"-1e999", false},
      {"// note\n1", false},
      {"NaN", false},
      // Valid, but the general parser's to read.
      {"\"\\u0041\"", true},
      {"\xef\xbb\xbf{}", true},
      {"{\"a\": 1, \"a\": 2}", true},
      {"18446744073709551616", true},
      {"-9223372036854775809", true},
      {"1e-400", true},
      {nested(101), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_quick::parse(c.text), std::nullopt);
    // Checks the table's own claim, so that a valid text is not listed among the malformed ones by
    // mistake.
    EXPECT_EQ(Json::accept(c.text), c.valid);
  }
}

}  // namespace
}  // namespace veltrin
