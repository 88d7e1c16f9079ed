/*
 * Pins down how INI text is turned into sections and back, using parse() and format() as a pair.
 * Malformed input has to raise a std::runtime_error that gives the file name, the line and the
 * problem; well-formed input yields an ordered list of sections, each with an ordered list of key
 * and value pairs. The round-trip test ties both directions together, and the name checks cover
 * keys and sections that could not survive that trip. The tests share no state beyond the
 * error_of() helper.
 */
#include "core/settings/ini_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace veltrin::ini {
namespace {

using ::testing::HasSubstr;

// Gives a sentinel text when parsing succeeds, so a caller's HasSubstr check fails with a readable
// message. An exception of another type is not caught here and fails the test by itself.
std::string error_of(const std::string& text) {
  try {
    parse(text, "my.ini");
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "parsed without error";
}

TEST(IniParse, RejectsMalformedTextNamingFileAndLine) {
  struct Case {
    const char* text;
    const char* where;
    const char* problem;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF[settings]\nport = 1\n", "line 1", "not a section header"},
      {"port = 1\n[settings]\n", "line 1", "before the first section"},
      {"[s]\nport = 1\n# note\nPORT = 2\n", "line 4", "key 'port' occurs twice"},
      {"[s]\n[t]\n[s]\n", "line 3", "section [s] occurs twice"},
      {"[DEFAULT]\n[DEFAULT]\n", "line 2", "section [DEFAULT] occurs twice"},
      {"[s]\njust words\n", "line 2", "not a section header"},
      {"[s]\n= value\n", "line 2", "without a key"},
      {"[s]\n[]\n", "line 2", "not a section header"},
      {"[s]\n[unclosed\n", "line 2", "not a section header"},
      {"[s]\nk = ok\nv = \xFF\n", "line 3", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string error = error_of(c.text);
    EXPECT_THAT(error, HasSubstr(std::string("my.ini: ") + c.where)) << c.text;
    EXPECT_THAT(error, HasSubstr(c.problem)) << c.text;
  }
}

TEST(IniParse, AcceptsOnlyWellFormedUtf8) {
  const char* valid[] = {"Привет", "日本語", "emoji \xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  for (const char* value : valid) {
    Sections sections = parse(std::string("[s]\nk = ") + value + "\n", "my.ini");
    EXPECT_EQ(sections.at(0).second.at(0).second, value);
  }
  const char* invalid[] = {
      "\x80",              // continuation byte without a lead
      "\xC0\xAF",          // overlong '/'
      "\xE2\x82",          // cut short
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xC3\x28",  // lead followed by ASCII
  };
  for (const char* value : invalid)
    EXPECT_THAT(error_of(std::string("[s]\nk = ") + value + "\n"), HasSubstr("not valid UTF-8"));
}

TEST(IniParse, ReadsKeysValuesContinuationsAndComments) {
  std::string text =
      "; leading comment\r\n"
      "[First]\r\n"
      "  Spaced Key   =   spaced value  \r\n"
      "colon: a = b : c\r\n"
      "empty =\r\n"
      "multi = one\r\n"
      "    two\r\n"
      "\r\n"
      "\tthree\r\n"
      "    # an indented comment\r\n"
      "next = x\r\n"
      "[second]\n"
      "k=v";
  // Keys are lowercased and section names are not. For "multi", the blank line is dropped and
  // "three" still joins the value, while the indented comment adds nothing to it.
  Sections expected = {
      {"First",
       {{"spaced key", "spaced value"},
        {"colon", "a = b : c"},
        {"empty", ""},
        {"multi", "one\ntwo\nthree"},
        {"next", "x"}}},
      {"second", {{"k", "v"}}},
  };
  EXPECT_EQ(parse(text, "my.ini"), expected);
}

TEST(IniParse, IndentedKeyLinesAtTheSameDepthAreSeparateKeys) {
  // Indentation is judged against the current key: "b" sits at depth 2 like "a" and starts a new
  // key, but "c" at depth 4 is deeper than "b" and continues its value.
  Sections sections = parse("[s]\n  a = 1\n  b = 2\n    c\n", "my.ini");
  Section expected = {{"a", "1"}, {"b", "2\nc"}};
  EXPECT_EQ(sections.at(0).second, expected);
}

TEST(IniFormat, WritesSectionsKeysAndBlankLineWithGivenLineEnd) {
  Sections sections = {{"settings", {{"port", "465"}, {"pwd", ""}}}, {"other", {}}};
  EXPECT_EQ(format(sections, "\n"), "[settings]\nport = 465\npwd = \n\n[other]\n\n");
  EXPECT_EQ(format(sections, "\r\n"), "[settings]\r\nport = 465\r\npwd = \r\n\r\n[other]\r\n\r\n");
}

TEST(IniFormat, WrittenTextReadsBackUnchanged) {
  const char* values[] = {"",
                          "plain",
                          "a = b",
                          "x: y",
                          "[not a header]",
                          "#not a comment",
                          "line1\nline2\nline3",
                          "tab\tinside",
                          "Привет ✓",
                          "%%(raw)s kept",
                          "\\ backslash"};
  // "settings" and "Settings" must stay two sections, and the outer spaces of " spaced " must
  // survive.
  const char* section_names[] = {"settings", "Settings", "a]b", " spaced ", "DEFAULT", "#x"};
  for (const char* line_end : {"\n", "\r\n"}) {
    Sections sections;
    for (const char* name : section_names) {
      Section keys;
      int index = 0;
      for (const char* value : values) keys.emplace_back("key" + std::to_string(index++), value);
      sections.emplace_back(name, keys);
    }
    // Values hold plain "\n" even when the text was written with "\r\n", so parse() must undo the
    // line end that format() used.
    EXPECT_EQ(parse(format(sections, line_end), "my.ini"), sections);
  }
}

TEST(IniNames, RefusesKeysAndSectionsThatWouldNotReadBack) {
  // Markers such as '#', ';' and '[' are refused at the start of a key only, which is why "a]" and
  // "a#" pass below; '=' and ':' would end the key early.
  for (const char* key : {"", "a=b", "a:b", "#a", ";a", "[a", " a", "a ", "a\nb", "a\rb"})
    EXPECT_THROW(check_writable_key(key), std::runtime_error) << key;
  for (const char* key : {"port", "block-url", "a b", "a]", "a#"})
    EXPECT_NO_THROW(check_writable_key(key)) << key;
  for (const char* section : {"", "a\nb", "a\rb"})
    EXPECT_THROW(check_writable_section(section), std::runtime_error);
  for (const char* section : {"settings", "Settings", "a]b", " x "})
    EXPECT_NO_THROW(check_writable_section(section));
}

}  // namespace
}  // namespace veltrin::ini
