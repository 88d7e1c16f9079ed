/*
 * Pins down the exact text of two ways to write an ordered_json value: an inline notation with
 * single-quoted texts and True, False and None, and JSON on one line, either ASCII only or in
 * UTF-8. Most tests run a table of values against literal expected texts, while two read the
 * output back and compare values. The notations differ on invalid UTF-8 bytes, non-finite numbers
 * and quoting, so each has its own cases.
 */
#include "util/value_notation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

struct Case {
  Json value;
  std::string expected;
};

Json parse(const char* text) { return Json::parse(text); }

// A JSON text holding bytes that are not valid UTF-8 cannot be parsed, so such
// texts are built directly.
Json raw_text(const char* bytes) { return Json(std::string(bytes)); }

TEST(InlineNotation, WritesEachKindOfValue) {
  // Keys must come out in insertion order, as z, a, m shows, which relies on Json being the
  // ordered variant. 18446744073709551615 is the largest unsigned 64-bit value and would turn
  // negative if written through a signed type.
  const std::vector<Case> cases = {
      {parse(R"({"name": "Hotel", "n": 1, "x": 1.5, "ok": true, "no": false, "none": null,
                 "list": [1, 2]})"),
       "{'name': 'Hotel', 'n': 1, 'x': 1.5, 'ok': True, 'no': False, 'none': None, 'list': [1, "
       "2]}"},
      {parse(R"({"z": 1, "a": 2, "m": 3})"), "{'z': 1, 'a': 2, 'm': 3}"},
      {parse(R"({"a": {"b": [1, {"c": null}, []]}, "d": {}})"),
       "{'a': {'b': [1, {'c': None}, []]}, 'd': {}}"},
      {parse("{}"), "{}"},
      {parse("[]"), "[]"},
      {parse(R"([8, 12, 15, 18, 20])"), "[8, 12, 15, 18, 20]"},
      {parse("-5"), "-5"},
      {parse("18446744073709551615"), "18446744073709551615"},
      {parse("null"), "None"},
      {parse(R"("")"), "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_inline_notation(c.value), c.expected) << c.value.dump();
}

TEST(InlineNotation, QuotesAndEscapesTexts) {
  const std::vector<Case> cases = {
      {parse(R"("plain")"), "'plain'"},
      {parse(R"("it's")"), R"("it's")"},
      {parse(R"("say \"hi\"")"), R"('say "hi"')"},
      {parse(R"("it's \"both\"")"), R"('it\'s "both"')"},
      {parse(R"("a\\b\nc\td\re")"), R"('a\\b\nc\td\re')"},
      {parse(R"("\u0001\u007f\u0085")"), R"('\x01\x7f\x85')"},
      {parse(R"("\u00a0\u00ad\u200b\u2028\ufeff")"), R"('\xa0\xad\u200b\u2028\ufeff')"},
      {parse(R"("\udb80\udc00")"), R"('\U000f0000')"},
      {parse(R"("Отель «Морской» 😀 é")"), "'Отель «Морской» 😀 é'"},
      {parse(R"({"it's": "Ключ"})"), R"({"it's": 'Ключ'})"},
      {raw_text("a\xff"
                "b"),
       R"('a\xffb')"},
      {raw_text("cut \xd0"), R"('cut \xd0')"},
      {raw_text("overlong \xc0\xaf"), R"('overlong \xc0\xaf')"},
      {raw_text("surrogate \xed\xa0\x80"), R"('surrogate \xed\xa0\x80')"},
  };
  // The label is the expected text because dump() throws on texts that are not valid UTF-8.
  for (const Case& c : cases) EXPECT_EQ(to_inline_notation(c.value), c.expected) << c.expected;
}

TEST(InlineNotation, WritesFloatsInShortestRoundTripForm) {
  const double infinity = std::numeric_limits<double>::infinity();
  // Pairs around the two switches to exponent form: 0.0001 stays plain but 0.00001 becomes 1e-05,
  // and 1234567890123456.0 stays plain but 1e16 becomes 1e+16. Whole numbers keep .0, so they
  // still read as floats, and negative zero keeps its sign.
  const std::vector<Case> cases = {
      {Json(1.0), "1.0"},
      {Json(0.1), "0.1"},
      {Json(100.0), "100.0"},
      {Json(-2.5), "-2.5"},
      {Json(-0.0), "-0.0"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(123456789.125), "123456789.125"},
      {Json(0.0001), "0.0001"},
      {Json(0.00001), "1e-05"},
      {Json(1234567890123456.0), "1234567890123456.0"},
      {Json(1e16), "1e+16"},
      {Json(12345678901234567.0), "1.2345678901234568e+16"},
      {Json(1.5e300), "1.5e+300"},
      {Json(5e-324), "5e-324"},
      {Json(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Json(infinity), "inf"},
      {Json(-infinity), "-inf"},
      {Json(std::nan("")), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_inline_notation(c.value), c.expected) << c.expected;
}

TEST(InlineNotation, FloatTextReadsBackToTheSameValue) {
  // The last literal is 2^53 + 1, which a double cannot hold, so the value tested is already
  // 9007199254740992. The comparison is exact, not approximate.
  for (double value : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 6.02214076e23, 1e22, 9007199254740993.0}) {
    std::string text = to_inline_notation(Json(value));
    EXPECT_EQ(std::stod(text), value) << text;
  }
}

TEST(OneLineJson, WritesWithBlankSeparators) {
  // Floats follow the inline rules except that non-finite ones become Infinity and NaN, which are
  // not standard JSON.
  const std::vector<Case> cases = {
      {parse(R"({"a": 1, "b": [1, 2.5, null, true, false], "c": {}})"),
       R"({"a": 1, "b": [1, 2.5, null, true, false], "c": {}})"},
      {parse(R"({"z": {"y": [[], {"x": "w"}]}, "a": 0})"),
       R"({"z": {"y": [[], {"x": "w"}]}, "a": 0})"},
      {parse("[]"), "[]"},
      {Json(100.0), "100.0"},
      {Json(0.00001), "1e-05"},
      {Json(std::numeric_limits<double>::infinity()), "Infinity"},
      {Json(std::nan("")), "NaN"},
  };
  // No text here holds a character beyond ASCII, so the flag must make no difference.
  for (const Case& c : cases) {
    EXPECT_EQ(to_one_line_json(c.value, true), c.expected);
    EXPECT_EQ(to_one_line_json(c.value, false), c.expected);
  }
}

TEST(OneLineJson, EscapesTextsAsciiOnlyOrNot) {
  struct TextCase {
    Json value;
    std::string ascii;
    std::string utf8;
  };
  const std::vector<TextCase> cases = {
      {parse(R"("Отель")"), R"("\u041e\u0442\u0435\u043b\u044c")", R"("Отель")"},
      {parse(R"("😀")"), R"("\ud83d\ude00")", R"("😀")"},
      {parse(R"("it's \"q\" a\\b")"), R"("it's \"q\" a\\b")", R"("it's \"q\" a\\b")"},
      {parse(R"("\n\r\t\b\f\u0001\u007f")"), R"("\n\r\t\b\f\u0001\u007f")",
       "\"\\n\\r\\t\\b\\f\\u0001\x7f\""},
      {parse(R"({"ключ": "é"})"), R"({"\u043a\u043b\u044e\u0447": "\u00e9"})", R"({"ключ": "é"})"},
      {raw_text("a\xff"
                "b"),
       R"("a\ufffdb")",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {raw_text("cut \xe2\x82"), R"("cut \ufffd\ufffd")", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(to_one_line_json(c.value, true), c.ascii);
    EXPECT_EQ(to_one_line_json(c.value, false), c.utf8);
  }
}

TEST(OneLineJson, ReadsBackToTheSameRecordInBothForms) {
  Json record = parse(R"({"task_id": "abc", "status": "failed", "created": 1740816010.123456,
      "result": null, "error": "ORA-12170: TNS:Connect timeout \"x\"\n",
      "stats": {"days": 92, "ok": [1, 2, 3], "rate": 0.8}, "hotel": "Гостиница 😀"})");
  for (bool ascii_only : {true, false}) {
    std::string text = to_one_line_json(record, ascii_only);
    // The error text ends in a newline, which must be escaped for the record to stay on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(Json::parse(text), record);
  }
}

TEST(ValueNotation, RefusesBinaryValues) {
  Json binary = Json::binary({1, 2, 3});
  EXPECT_THROW(to_inline_notation(binary), std::invalid_argument);
  EXPECT_THROW(to_one_line_json(binary, true), std::invalid_argument);
}

}  // namespace
}  // namespace veltrin
