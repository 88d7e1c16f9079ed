/*
 * Checks the settings store against a real settings.ini in a fresh working folder: tests write the
 * file by hand or through set, build a Config and compare its values with the text on disk. A
 * Config answers from memory, so tests build a second one, or call reload, to see what reached the
 * file. The cases run from completion with defaults, refused files and %(key)s references with
 * their bounds to typed readers, several stores on one file, threads, and a store held in memory
 * alone.
 */
#include "core/settings/config.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/file_mode.h"
#include "support/temp_folder.h"
#include "util/files.h"

namespace veltrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The 28 default keys in the order a new file lists them. Counts further down build on this
// number: 30 lines in a new file, 29 keys once a test adds one.
const std::vector<std::string> kKeysInOrder = {"oracleconnectstring",
                                               "nls_lang",
                                               "file_encoding",
                                               "hotel_key",
                                               "url",
                                               "block-url",
                                               "sendfrom",
                                               "sendto",
                                               "mailserver",
                                               "port",
                                               "pwd",
                                               "ssl",
                                               "compress_attachments",
                                               "auto_update_sql",
                                               "api_url",
                                               "token",
                                               "months",
                                               "batch_max_size_kb",
                                               "batch_max_days",
                                               "deeper_logging",
                                               "server_port",
                                               "auto_start_server",
                                               "ip_file",
                                               "auto_add_new_ips",
                                               "log_denied_requests",
                                               "max_tracked_ips",
                                               "schedule_hours",
                                               "enable_price_export_scheduling"};

const char kCreatedMessage[] =
    "settings.ini configuration file not found. Creating a new one with default settings.\n";

// Splits at line breaks without adding an empty piece after the last one: "a\n\n" gives "a" and
// "". An empty last line in a result therefore stands for a real blank line in the file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();  // Windows ends lines with CR LF
    lines.push_back(line);
  }
  return lines;
}

// The keys of the "key = value" lines of the file's section `section`, in file order.
std::vector<std::string> keys_in_file(const std::string& section) {
  std::vector<std::string> keys;
  bool inside = false;
  for (const std::string& line : lines_of(test::read_file("settings.ini"))) {
    // Each header line switches the flag on or off, so keys of other sections, [DEFAULT] included,
    // are not counted.
    if (!line.empty() && line.front() == '[') inside = line == "[" + section + "]";
    // Looks for the form the store writes. A key with an empty value still counts, because "pwd =
    // " keeps its blank, while a hand-written "A: 1" does not.
    if (inside && line.find(" = ") != std::string::npos)
      keys.push_back(line.substr(0, line.find(" = ")));
  }
  return keys;
}

std::vector<std::string> keys_without(const std::string& left_out) {
  std::vector<std::string> keys;
  for (const std::string& key : kKeysInOrder)
    if (key != left_out) keys.push_back(key);
  return keys;
}

// A file holding every default, written by the store itself.
std::string complete_file() {
  // Creating the file prints a message, which is swallowed here to keep it out of the test's
  // output. The folder must not hold a settings.ini yet, or that file would be loaded and returned
  // instead.
  testing::internal::CaptureStdout();
  Config created;
  testing::internal::GetCapturedStdout();
  return test::read_file("settings.ini");
}

// Returns the text of the exception. If the file loads after all, the returned sentence names no
// file, so the callers' search for "settings.ini" fails the test.
std::string load_error(const std::string& content) {
  test::write_file("settings.ini", content);
  try {
    Config config;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "loaded without error";
}

class ConfigTest : public ::testing::Test {
 protected:
  // Config uses the relative name settings.ini, so each test works on a file of its own.
  test::TempWorkingFolder folder_;
};

TEST_F(ConfigTest, MissingFileIsCreatedWithEveryDefaultInOrder) {
  testing::internal::CaptureStdout();
  Config config;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kCreatedMessage);

  std::vector<std::string> lines = lines_of(test::read_file("settings.ini"));
  // The section header, 28 keys and the blank line that closes the section.
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "[settings]");
  EXPECT_EQ(lines.back(), "");
  EXPECT_THAT(keys_in_file("settings"), ElementsAreArray(kKeysInOrder));
  if (files::platform_line_end() == std::string("\n")) {
    EXPECT_THAT(test::read_file("settings.ini"), Not(HasSubstr("\r")));
  }
  // Where the system has permission bits, group and others get none at all, since the file can
  // hold a password and a token.
  if (test::has_permission_bits()) {
    auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    EXPECT_EQ(std::filesystem::status("settings.ini").permissions() & others,
              std::filesystem::perms::none);
  }

  const std::pair<const char*, const char*> given[] = {
      {"oracleconnectstring", ""},
      {"nls_lang", "AMERICAN_AMERICA.CL8MSWIN1251"},
      {"file_encoding", "cp1251"},
      {"hotel_key", "HOTEL123"},
      {"port", "465"},
      {"pwd", ""},
      {"ssl", "1"},
      {"compress_attachments", "0"},
      {"auto_update_sql", "1"},
      {"token", ""},
      {"months", "12"},
      {"batch_max_size_kb", "1024"},
      {"batch_max_days", "30"},
      {"deeper_logging", "0"},
      {"server_port", "8000"},
      {"auto_start_server", "1"},
      {"ip_file", "ip_access.json"},
      {"auto_add_new_ips", "1"},
      {"log_denied_requests", "1"},
      {"max_tracked_ips", "1000"},
      {"schedule_hours", "8,12,15,18,20"},
      {"enable_price_export_scheduling", "1"}};
  for (const auto& [key, value] : given) EXPECT_EQ(config.get(key), value) << key;
  EXPECT_THAT(lines, testing::Contains("pwd = "));
  EXPECT_THAT(*config.get("url"), EndsWith("/select.sql"));
  EXPECT_THAT(*config.get("block-url"), EndsWith("/selectBlocks.sql"));
  EXPECT_THAT(*config.get("api_url"), EndsWith("/privat/api/integration/1c/set-pms-prices/5"));
  EXPECT_EQ(config.get("api_url")->rfind("https://", 0), 0u);
  EXPECT_EQ(config.get("url")->rfind("http://", 0), 0u);
  for (const char* key : {"sendfrom", "sendto", "mailserver"}) EXPECT_NE(config.get(key), "");
}

TEST_F(ConfigTest, PartialFileIsCompletedAfterItsOwnKeysAndLosesComments) {
  test::write_file("settings.ini", "# kept by hand\n[settings]\nmonths = 6\n");
  testing::internal::CaptureStdout();
  Config config;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The file's own key stays in front and the other 27 follow in default order: months,
  // oracleconnectstring, nls_lang and so on.
  std::vector<std::string> expected = {"months"};
  for (const std::string& key : keys_without("months")) expected.push_back(key);
  EXPECT_THAT(keys_in_file("settings"), ElementsAreArray(expected));
  // Completing the file rewrites it from what was read, and comments are not part of that.
  EXPECT_THAT(test::read_file("settings.ini"), Not(HasSubstr("#")));
  EXPECT_EQ(config.get("months"), "6");
  EXPECT_EQ(config.get("hotel_key"), "HOTEL123");
}

// The console message belongs to a missing file only; an empty one is completed silently.
TEST_F(ConfigTest, EmptyFileIsFilledWithoutConsoleMessage) {
  test::write_file("settings.ini", "");
  testing::internal::CaptureStdout();
  Config config;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(keys_in_file("settings"), ElementsAreArray(kKeysInOrder));
}

TEST_F(ConfigTest, CompleteFileIsNotRewritten) {
  // A comment, CR LF line ends and a colon as delimiter would each change in a rewrite, so equal
  // text proves that nothing was written.
  std::string hand_written = "# my notes\r\n" + complete_file() + "[extra]\r\nA: 1\r\n";
  test::write_file("settings.ini", hand_written);
  Config config;
  EXPECT_EQ(test::read_file("settings.ini"), hand_written);
  EXPECT_EQ(config.get("a", "extra"), "1");
}

TEST_F(ConfigTest, KeyFromDefaultSectionCountsAsPresent) {
  std::string content = complete_file();
  // Blanks out the 11 characters of "months = 12", so the key is left only in [DEFAULT]. Looking
  // it up in [settings] still finds it, and so the file is not completed.
  content.replace(content.find("months = 12"), 11, "");
  test::write_file("settings.ini", "[DEFAULT]\nmonths = 3\n\n" + content);
  std::string before = test::read_file("settings.ini");
  Config config;
  EXPECT_EQ(test::read_file("settings.ini"), before);
  EXPECT_EQ(config.get("months"), "3");
  EXPECT_EQ(config.get("months", "DEFAULT"), "3");
}

TEST_F(ConfigTest, MissingSettingsSectionIsAddedEvenWhenDefaultHoldsEveryKey) {
  std::string content = complete_file();
  content.replace(0, std::string("[settings]").size(), "[DEFAULT]");
  test::write_file("settings.ini", content);
  Config config;
  const std::string end = files::platform_line_end();
  // Only the header and its closing blank line are added. The rest comes out as it was because the
  // store had written it in the first place.
  EXPECT_EQ(test::read_file("settings.ini"), content + "[settings]" + end + end);
  EXPECT_EQ(config.get("hotel_key"), "HOTEL123");
}

TEST_F(ConfigTest, KeysIgnoreLetterCaseAndAreWrittenInLowerCase) {
  test::write_file("settings.ini", "[settings]\nPort = 25\n");
  Config config;
  EXPECT_EQ(config.get("port"), "25");
  EXPECT_EQ(config.get("PORT"), "25");
  EXPECT_EQ(config.get_int("Port"), 25);
  std::vector<std::string> keys = keys_in_file("settings");
  EXPECT_THAT(keys, testing::Contains("port"));
  EXPECT_THAT(keys, Not(testing::Contains("Port")));
  config.set("HOTEL_KEY", "H9");
  // A new Config reads the file again, so this proves that set stored the key on disk, and under
  // its lower-case name.
  EXPECT_EQ(Config().get("hotel_key"), "H9");
  EXPECT_THAT(keys_in_file("settings"), Not(testing::Contains("HOTEL_KEY")));
}

TEST_F(ConfigTest, SectionNamesKeepTheirLetterCase) {
  test::write_file("settings.ini", "[Settings]\nmonths = 6\n");
  Config config;
  // [Settings] is a section of its own, so months in [settings] is the default 12 and not the 6 of
  // the other section.
  EXPECT_EQ(config.get("months"), "12");
  EXPECT_EQ(config.get("months", "Settings"), "6");
  EXPECT_THAT(keys_in_file("Settings"), ElementsAre("months"));
  EXPECT_THAT(keys_in_file("settings"), ElementsAreArray(kKeysInOrder));
  EXPECT_EQ(lines_of(test::read_file("settings.ini")).front(), "[Settings]");
}

TEST_F(ConfigTest, UnloadableFileRaisesAndStaysAsItWas) {
  // Each file comes with a part of the message it must cause. The first starts with a byte order
  // mark, MONTHS repeats months because keys ignore letter case, and the byte E9 before a line
  // break is not valid UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"\xEF\xBB\xBF[settings]\nmonths = 6\n", "line 1"},
      {"months = 6\n[settings]\n", "before the first section"},
      {"[settings]\nmonths = 6\nMONTHS = 7\n", "occurs twice"},
      {"[settings]\n[other]\n[settings]\n", "occurs twice"},
      {"[settings]\nno delimiter here\n", "line 2"},
      {"[settings]\nhotel_key = caf\xE9\n", "not valid UTF-8"},
  };
  for (const auto& [content, problem] : cases) {
    std::string error = load_error(content);
    EXPECT_THAT(error, HasSubstr("settings.ini")) << content;
    EXPECT_THAT(error, HasSubstr(problem)) << content;
    // Completion with defaults must not run on a file that failed to load, or the user's text
    // would be lost.
    EXPECT_EQ(test::read_file("settings.ini"), content);
  }
}

TEST_F(ConfigTest, FolderInPlaceOfTheFileRaises) {
  std::filesystem::create_directory("settings.ini");
  // A folder of that name must not pass for a missing file that is then created.
  EXPECT_THROW(Config(), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory("settings.ini"));
}

TEST_F(ConfigTest, PercentSignsResolveOrRaiseWithoutShowingTheValue) {
  test::write_file("settings.ini",
                   "[DEFAULT]\nbase = http://files\n"
                   "[settings]\n"
                   "percent = 50%%\n"
                   "own = %(HOTEL_KEY)s-%(percent)s\n"
                   "shared = %(base)s/q.sql\n"
                   "chain = [%(own)s]\n"
                   "lone = se%cret\n"
                   "unclosed = %(hotel_key\n"
                   "no_s = %(hotel_key)d\n"
                   "missing = %(nowhere)s\n"
                   "loop_a = %(loop_b)s\n"
                   "loop_b = %(loop_a)s\n"
                   "lone_behind = ok %(lone)s\n");
  // Loading does not resolve references, so a file with broken ones still loads; each error waits
  // until its key is read.
  Config config;
  const std::pair<const char*, const char*> resolved[] = {{"percent", "50%"},
                                                          {"own", "HOTEL123-50%"},
                                                          {"shared", "http://files/q.sql"},
                                                          {"chain", "[HOTEL123-50%]"}};
  // "own" takes HOTEL123 from a default the file never names, under a key written in capitals, and
  // turns 50%% into 50%. "chain" then resolves "own" in turn, and "shared" finds its base in
  // [DEFAULT].
  for (const auto& [key, value] : resolved) EXPECT_EQ(config.get(key), value) << key;

  // The message names the key at fault, not only the one asked for: reading lone_behind must
  // report 'lone'.
  const std::pair<const char*, const char*> failing[] = {
      {"lone", "'%'"},          {"unclosed", "'%'"}, {"no_s", "'%'"},
      {"missing", "'nowhere'"}, {"loop_a", "deep"},  {"lone_behind", "'lone'"}};
  for (const auto& [key, problem] : failing) {
    try {
      config.get(key);
      ADD_FAILURE() << key << " resolved";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(problem)) << key;
      // "cret" is part of the value of "lone", so finding it would mean that the message shows a
      // stored value.
      EXPECT_THAT(error.what(), Not(HasSubstr("cret"))) << key;
    }
  }
  // The typed readers have fallbacks, but these are not used for a value that can't be resolved.
  EXPECT_THROW(config.get_int("lone"), std::runtime_error);
  EXPECT_THROW(config.get_bool("missing"), std::runtime_error);
  EXPECT_THROW(config.get_float("loop_b"), std::runtime_error);
  // One unresolvable value is enough to make the whole listing fail.
  EXPECT_THROW(config.get_all_settings(), std::runtime_error);
}

// Each key holds eight references to the next: a file under 1 KiB that would
// expand to tens of gigabytes.
std::string multiplying_references() {
  std::string text = "[settings]\n";
  for (int level = 0; level < 10; ++level) {
    text += "k" + std::to_string(level) + " =";
    for (int copy = 0; copy < 8; ++copy) text += " %(k" + std::to_string(level + 1) + ")s";
    text += "\n";
  }
  // The leaf has 64 characters. k9 joins eight of them with seven blanks, 519 characters, and each
  // level above is about eight times longer.
  return text + "k10 = " + std::string(64, 'S') + "\n";
}

// Eight references a level to the next, ten levels, down to an empty value:
// nothing grows, but a billion look-ups would hold start-up for minutes.
TEST_F(ConfigTest, ReferencesToEmptyValuesAreBoundedInNumber) {
  std::string content = "[settings]\n";
  for (int level = 0; level < 10; ++level) {
    content += "e" + std::to_string(level) + " = ";
    for (int copy = 0; copy < 8; ++copy) content += "%(e" + std::to_string(level + 1) + ")s";
    content += "\n";
  }
  test::write_file("settings.ini", content + "e10 =\n");
  Config config;
  // Counting every level, e5 takes 8 + 64 + 512 + 4096 + 32768 = 37448 references, below the bound
  // of 65536; e0 would take more than a billion.
  EXPECT_EQ(config.get("e5"), "") << "8^5 references stay within the bound";
  try {
    config.get("e0");
    ADD_FAILURE() << "e0 resolved";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("'e0' in section [settings] takes more than 65536"));
  }
}

TEST_F(ConfigTest, ExpansionPastOneMebibyteRaisesNamingTheKeyNotTheValue) {
  // Built to meet the bound exactly: row is 32 leaves of 1024 characters, 32 KiB, and page is 32
  // rows, 1 MiB. "over" adds a single full stop to page and must fail.
  const std::string leaf(1024, 'S');
  std::string row;
  std::string page;
  for (int copy = 0; copy < 32; ++copy) {
    row += "%(leaf)s";
    page += "%(row)s";
  }
  std::string content = multiplying_references();
  ASSERT_LT(content.size(), 1024u);
  test::write_file("settings.ini", content + "[sizes]\nleaf = " + leaf + "\nrow = " + row +
                                       "\npage = " + page + "\nover = %(page)s.\n");
  Config config;

  EXPECT_EQ(config.get("page", "sizes")->size(), 1024u * 1024u);
  // k9 has 8 * 64 + 7 = 519 characters, and k8 has 8 * 519 + 7 = 4159.
  EXPECT_EQ(config.get("k8")->size(), 8 * (8 * 64 + 7) + 7u);
  const std::pair<const char*, const char*> failing[] = {
      {"over", "sizes"}, {"k0", "settings"}, {"k3", "settings"}};
  for (const auto& [key, section] : failing) {
    try {
      config.get(key, section);
      ADD_FAILURE() << key << " resolved";
    } catch (const std::runtime_error& error) {
      std::string expected = fmt::format("'{}' in section [{}]", key, section);
      EXPECT_THAT(error.what(), HasSubstr(expected));
      EXPECT_THAT(error.what(), HasSubstr("1 MiB"));
      EXPECT_THAT(error.what(), Not(HasSubstr("SS"))) << key;
    }
  }
  EXPECT_THROW(config.get_all_settings(), std::runtime_error);
}

TEST_F(ConfigTest, SetRefusesWhatWouldNotReadBackChangingNothing) {
  Config config("settings.ini");
  std::string before = test::read_file("settings.ini");
  struct Refused {
    const char* key;
    const char* value;
    const char* section;
    const char* problem;
  };
  // Each row would come back from the file as something else or not at all: "a=b" would split at
  // its "=", "#x" would begin a comment, and a value with a blank or comment line inside would
  // lose that line. The last column is a part of the expected message.
  const Refused refused[] = {
      {"token", "a%b", "settings", "'%'"},
      {"token", "100%", "settings", "'%'"},
      {"token", "%(x", "settings", "'%'"},
      {"token", "%()s", "settings", "'%'"},
      {"token", "%(nowhere)s", "settings", "'nowhere'"},
      {"token", "%(token)s", "settings", "deep"},
      {"a=b", "v", "settings", "settings key"},
      {"", "v", "settings", "settings key"},
      {"#x", "v", "settings", "settings key"},
      {"x\ny", "v", "settings", "settings key"},
      {"k", "v", "", "settings section"},
      {"token", "caf\xE9", "settings", "UTF-8"},
      {"token", "\xED\xA0\x80", "settings", "UTF-8"},  // a surrogate
      {"caf\xE9", "v", "settings", "UTF-8"},
      {"k", "v", "caf\xE9", "UTF-8"},
      {"token", "first\n\nthird", "settings", "line"},
      {"token", "first\n \t\nthird", "settings", "line"},
      {"token", "first\n", "settings", "line"},
      {"token", "first\n# second", "settings", "line"},
      {"token", "first\n  ;second", "settings", "line"},
  };
  for (const Refused& attempt : refused) {
    try {
      config.set(attempt.key, attempt.value, attempt.section);
      ADD_FAILURE() << attempt.key << " = " << attempt.value << " stored";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(attempt.problem)) << attempt.key << " " << attempt.value;
      // The message must not repeat the invalid byte it complains about.
      EXPECT_THAT(error.what(), Not(HasSubstr("\xE9"))) << attempt.key << " " << attempt.value;
    }
    // After each refusal, memory must be as before: token still has its empty default and no
    // section was added. The file is compared as well.
    EXPECT_EQ(config.get("token"), "");
    EXPECT_EQ(config.get_all_settings().size(), 1u);
    EXPECT_EQ(test::read_file("settings.ini"), before);
  }

  config.set("token", "a%%b");
  EXPECT_EQ(config.get("token"), "a%b");
  // The file keeps the doubled percent sign; only reading turns it into one.
  EXPECT_THAT(lines_of(test::read_file("settings.ini")), Contains("token = a%%b"));
  config.set("url", "%(hotel_key)s/x");
  EXPECT_EQ(config.get("url"), "HOTEL123/x");
  // url already refers to hotel_key, so this value would close a circle through a second key. set
  // has to follow references to see that, and url must still resolve afterwards.
  EXPECT_THROW(config.set("hotel_key", "%(url)s"), std::runtime_error) << "a cycle";
  EXPECT_EQ(config.get("url"), "HOTEL123/x");
}

// Blanks around a value, or around a line of it, are dropped when the file is
// read, as for a hand-written value; no line is ever lost.
TEST_F(ConfigTest, SetStoresTextThatReadsBackAsWritten) {
  Config config;
  // The first text is what set is given, the second what a new Config reads from the file. Later
  // lines of a value such as "[section]" or "key = value" must come back as text, not as a header
  // or a key.
  const std::pair<const char*, const char*> stored[] = {
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8F\xA8", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8F\xA8"},
      {"", ""},
      {" 42 ", "42"},
      {"a \n\t b", "a\nb"},
      {"tab\tand\rreturn inside", "tab\tand\rreturn inside"},
      {"#first; line", "#first; line"},
      {"a\n[section]\nkey = value\n b # c", "a\n[section]\nkey = value\nb # c"},
  };
  for (const auto& [value, read_back] : stored) {
    config.set("value", value);
    // The store that was written to still holds the text with its blanks; only reading the file
    // drops them.
    EXPECT_EQ(config.get("value"), value);
    EXPECT_EQ(Config().get("value"), read_back) << value;
  }
}

TEST_F(ConfigTest, SetKeepsPlacesAppendsNewKeysAndSectionsAndRewritesEverything) {
  test::write_file("settings.ini", "[settings]\nmonths = 6\n; note\n[Other]\nx = 1\n");
  Config config;
  config.set("port", "25");
  config.set("months", "9");
  config.set("note", "first\nsecond");
  config.set("k", "v", "fresh");

  std::vector<std::string> settings_keys = keys_in_file("settings");
  EXPECT_EQ(settings_keys.front(), "months");
  EXPECT_EQ(settings_keys.back(), "note");
  // The 28 defaults and "note". months stays in front as the file's own key, and changing port,
  // which completion had added, appends nothing.
  EXPECT_EQ(settings_keys.size(), 29u);
  std::vector<std::string> lines = lines_of(test::read_file("settings.ini"));
  // The last seven lines start with the blank line that closes [settings]. The new section goes
  // behind [Other], and the "; note" comment is gone.
  std::vector<std::string> tail(lines.end() - 7, lines.end());
  EXPECT_THAT(tail, ElementsAre("", "[Other]", "x = 1", "", "[fresh]", "k = v", ""));

  Config reread;
  EXPECT_EQ(reread.get("months"), "9");
  EXPECT_EQ(reread.get("port"), "25");
  EXPECT_EQ(reread.get("note"), "first\nsecond");
  EXPECT_EQ(reread.get("k", "fresh"), "v");
  EXPECT_EQ(reread.get("x", "Other"), "1");
}

TEST_F(ConfigTest, ReadersGiveTheFallbackOnlyForMissingOrForeignText) {
  Config config;
  EXPECT_EQ(config.get("nothing"), std::nullopt);
  EXPECT_EQ(config.get("nothing", "settings", "fb"), "fb");
  EXPECT_EQ(config.get("months", "no_section", "fb"), "fb");
  EXPECT_EQ(config.get("months", "settings", "fb"), "12");
  EXPECT_EQ(config.get_int("nothing", "settings", 5), 5);
  EXPECT_EQ(config.get_int("months", "no_section", 5), 5);
  EXPECT_TRUE(config.get_bool("nothing", "settings", true));
  EXPECT_EQ(config.get_float("nothing", "settings", 2.5), 2.5);

  // An empty pair of braces means that the text is no integer and the fallback -1 must come back.
  // "4.5" is not cut to 4, "007" is decimal, and a number too large for the type falls back
  // instead of wrapping.
  const std::pair<const char*, std::optional<long long>> integers[] = {
      {"42", 42},  {" 42 ", 42}, {"-7", -7},    {"+3", 3},
      {"007", 7},  {"4.5", {}},  {"0x10", {}},  {"", {}},
      {"+-3", {}}, {"- 3", {}},  {"1_000", {}}, {"99999999999999999999", {}}};
  for (const auto& [text, expected] : integers) {
    config.set("value", text);
    EXPECT_EQ(config.get_int("value", "settings", -1), expected.value_or(-1)) << text;
  }
  const std::pair<const char*, std::optional<bool>> booleans[] = {
      {"TRUE", true},   {"On", true},    {"yes", true}, {"1", true},
      {"false", false}, {"OFF", false},  {"No", false}, {"0", false},
      {"2", {}},        {"enabled", {}}, {"", {}}};
  for (const auto& [text, expected] : booleans) {
    config.set("value", text);
    // Both fallbacks are tried: for text that is no boolean, a single one could match a wrongly
    // read value by chance.
    for (bool fallback : {false, true})
      EXPECT_EQ(config.get_bool("value", "settings", fallback), expected.value_or(fallback))
          << text;
  }
  // Infinity, not-a-number and hexadecimal text are refused although C's strtod would accept them,
  // and 1e999 is beyond the range of a double.
  const std::pair<const char*, std::optional<double>> numbers[] = {
      {"1.5", 1.5}, {"-2e3", -2000.0}, {" 3 ", 3.0}, {".5", 0.5},   {"+4", 4.0}, {"abc", {}},
      {"inf", {}},  {"nan", {}},       {"0x10", {}}, {"1e999", {}}, {"", {}}};
  for (const auto& [text, expected] : numbers) {
    config.set("value", text);
    EXPECT_EQ(config.get_float("value", "settings", -1.0), expected.value_or(-1.0)) << text;
  }
}

TEST_F(ConfigTest, ScheduleHoursFollowTheTextOrFallBackAsAWhole) {
  Config config;
  const std::vector<int> kDefaults = {8, 12, 15, 18, 20};
  EXPECT_EQ(config.get_schedule_hours(), kDefaults);
  // A readable list is kept as written, with its order, its duplicates and even 24 or -1, so
  // callers can't count on hours from 0 to 23. A single bad item drops the whole list: "8,x" gives
  // the five defaults, not 8 alone.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"8, 12 ,20", {8, 12, 20}},  {"20,8", {20, 8}},    {"24", {24}},
      {"9,9,-1", {9, 9, -1}},      {"", kDefaults},      {"8,,12", kDefaults},
      {"8;12", kDefaults},         {"8,12,", kDefaults}, {"8,x", kDefaults},
      {"8,99999999999", kDefaults}};
  for (const auto& [text, expected] : cases) {
    config.set("schedule_hours", text);
    EXPECT_EQ(config.get_schedule_hours(), expected) << text;
  }
  // set would refuse a reference to a missing key, so it is written by hand. reload accepts it,
  // and the reader then raises instead of falling back to the default hours.
  test::write_file("settings.ini", "[settings]\nschedule_hours = %(missing)s\n");  // by hand
  config.reload();
  EXPECT_THROW(config.get_schedule_hours(), std::runtime_error);
}

TEST_F(ConfigTest, AllSettingsHoldEverySectionWithResolvedValues) {
  test::write_file("settings.ini",
                   "[DEFAULT]\nshared = s%%\n[settings]\nhotel_key = H1\n"
                   "[extra]\nref = %(shared)s+%(local)s\nshared = own\nlocal = L\n");
  Config config;
  auto all = config.get_all_settings();
  // [DEFAULT] is not listed as a section; its keys appear inside the others instead.
  ASSERT_EQ(all.size(), 2u);
  // The 28 default keys and "shared", which comes from [DEFAULT].
  EXPECT_EQ(all.at("settings").size(), 29u);
  EXPECT_EQ(all.at("settings").at("shared"), "s%");
  EXPECT_EQ(all.at("settings").at("hotel_key"), "H1");
  // The section's own "shared" wins over the one in [DEFAULT], also inside the reference: "ref"
  // becomes own+L, not s%+L.
  std::map<std::string, std::string> extra = {{"ref", "own+L"}, {"shared", "own"}, {"local", "L"}};
  EXPECT_EQ(all.at("extra"), extra);
}

TEST_F(ConfigTest, TypedValuesFallBackToTheirDefaultWhenTheTextIsNotOfTheirForm) {
  struct Case {
    const char* text;  // stored under every key read here
    int server_port;
    int months;
    bool auto_update_sql;       // default 1
    bool compress_attachments;  // default 0
    bool deeper_logging;        // default 0
  };
  // One text is read as a number and as a flag. "8080" is a number but no flag, so the flags take
  // their defaults 1, 0 and 0; "yes" is a flag but no number, so the numbers fall back to 8000 and
  // 12.
  const Case cases[] = {
      {"8080", 8080, 8080, true, false, false}, {" 7 ", 7, 7, true, false, false},
      {"yes", 8000, 12, true, true, true},      {"off", 8000, 12, false, false, false},
      {"4.5", 8000, 12, true, false, false},    {"", 8000, 12, true, false, false},
  };
  for (const Case& c : cases) {
    test::write_file("settings.ini", "");
    Config config;
    for (const char* key :
         {"server_port", "months", "auto_update_sql", "compress_attachments", "deeper_logging"})
      config.set(key, c.text);
    EXPECT_EQ(config.get_server_port(), c.server_port) << c.text;
    EXPECT_EQ(config.get_months(), c.months) << c.text;
    EXPECT_EQ(config.get_auto_update_sql(), c.auto_update_sql) << c.text;
    EXPECT_EQ(config.get_compress_attachments(), c.compress_attachments) << c.text;
    EXPECT_EQ(config.get_deeper_logging(), c.deeper_logging) << c.text;
  }
}

TEST_F(ConfigTest, InstancesReadFromMemoryButAWriteNeverUndoesAnothers) {
  Config first;
  Config second;
  first.set("months", "3");
  EXPECT_EQ(second.get("months"), "12") << "reads serve from memory until a reload";
  // The second store still has months = 12 in memory. Writing out just that would undo the first
  // store's 3, so set must take the file's current content into account.
  second.set("hotel_key", "SECOND");
  Config reread;
  EXPECT_EQ(reread.get("hotel_key"), "SECOND");
  EXPECT_EQ(reread.get("months"), "3");
  second.reload();
  EXPECT_EQ(second.get("months"), "3");
}

// Four threads write through one store while two others read it and keep reloading the
// process-wide one, which uses the same settings.ini. A file read while half written would raise
// an error or lack keys.
TEST_F(ConfigTest, ConcurrentSetsReadsAndReloadsNeitherTearNorLoseWrites) {
  auto shared = std::make_shared<Config>();
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 40;
  std::atomic<bool> writing{true};
  // Counted atomically, with exceptions caught in the thread, because one that left a thread's
  // function would end the whole program.
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  // Each writer has key names of its own, w0_0 to w3_39, so no write may replace another and all
  // 160 must survive.
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&shared, w] {
      for (int k = 0; k < kKeysEach; ++k)
        shared->set("w" + std::to_string(w) + "_" + std::to_string(k), std::to_string(k));
    });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (writing) {
        try {
          if (reload_config()->get("months") != "12") ++failures;
          if (get_config()->get_schedule_hours().size() != 5) ++failures;
          if (shared->get("hotel_key") != "HOTEL123") ++failures;
          // Writers only add keys, so the section never has fewer than the 28 defaults.
          if (shared->get_all_settings().at("settings").size() < 28) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  // The writers are joined before the flag is cleared, so the readers keep going through every
  // write; without clearing it, joining them would never return.
  for (std::thread& writer : writers) writer.join();
  writing = false;
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failures, 0);
  // A new store reads the file itself, so a write that had reached only the shared store's memory
  // would be noticed.
  Config reread;
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeysEach; ++k)
      EXPECT_EQ(reread.get("w" + std::to_string(w) + "_" + std::to_string(k)), std::to_string(k));
}

TEST_F(ConfigTest, AStoreInMemoryHoldsItsValuesOverTheDefaultsAndNeverTouchesAFile) {
  // The file holds another hotel_key on purpose: the store must answer with the default HOTEL123
  // and not with ON-DISK.
  test::write_file("settings.ini", "[settings]\nhotel_key = ON-DISK\n");
  const std::string before = test::read_file("settings.ini");
  std::shared_ptr<Config> config =
      Config::in_memory({{"Port", "2525"}, {"sendfrom", "%(hotel_key)s@hotel.example"}});
  EXPECT_EQ(config->get("port"), "2525");
  EXPECT_EQ(config->get("sendfrom"), "HOTEL123@hotel.example") << "references see the defaults";
  // Both given keys replace defaults, "Port" under its lower-case name, so the count stays that of
  // the defaults.
  EXPECT_EQ(config->get_all_settings().at("settings").size(), Config::defaults().size());

  config->set("alert_to", "ops@hotel.example");
  config->reload();
  EXPECT_EQ(config->get("alert_to"), "ops@hotel.example") << "reload keeps what it holds";
  EXPECT_EQ(test::read_file("settings.ini"), before);
  // With the file gone, a set that wrote to disk would have to create it again, which the check
  // for its absence would show.
  std::filesystem::remove("settings.ini");
  config->set("port", "587");
  EXPECT_EQ(config->get("port"), "587");
  EXPECT_FALSE(std::filesystem::exists("settings.ini"));

  // Values given at the start must meet the same rules as those passed to set: no lone percent
  // sign and no reference to a missing key.
  EXPECT_THROW(Config::in_memory({{"pwd", "100%"}}), std::runtime_error);
  EXPECT_THROW(Config::in_memory({{"url", "%(nowhere)s"}}), std::runtime_error);
}

}  // namespace
}  // namespace veltrin
