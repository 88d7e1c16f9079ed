// ip_access.json: the typed data in the file's JSON form, and the file with
// its backups in a real folder.

#include "core/http/ip_access_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/http/ip_access_rule.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// The name is relative, so it resolves in whichever temporary working folder the running test has
// entered.
constexpr const char* kFile = "ip_access.json";

// The file's layout: the JSON text indented by two, non-ASCII as it is.
std::string layout_of(const std::string& text) {
  return Json::parse(text).dump(2, ' ', false, Json::error_handler_t::replace);
}

// The fatal ASSERT macros return without a value, so they cannot stand in a function that returns
// one; hence EXPECT. After a failed parse the caller gets empty data and goes on to its own
// comparisons without dereferencing a failed result.
IpAccessData parsed(const std::string& text) {
  Result<IpAccessData> data = parse_ip_access(text);
  EXPECT_TRUE(data.ok()) << data.reason();
  return data.ok() ? std::move(*data) : IpAccessData{};
}

TEST(IpAccessFormTest, WhatIsReadIsWrittenBackInTheFilesLayoutUnchanged) {
  // What is missing or odd here must not be repaired on the way through: {} stays {}, a null entry
  // stays null and an array under ips stays an array. 9223372036854775807 is the largest long
  // long, so a count that passed through a double would come back changed.
  const std::vector<std::string> texts = {
      R"({"global_access": "allowed", "ips": {}})",
      R"({"global_access": "restricted", "ips": {
          "10.0.0.7": {"status": "allowed", "first_seen": "2025-03-01T08:15:30.123456Z",
                       "last_seen": "2025-03-01T08:16:30Z", "request_count": 2,
                       "last_request_type": "POST"},
          "2001:db8::8a2e:370:7334": {"status": "restricted", "first_seen": "2025-03-01T08:00:00Z",
                       "last_seen": "2025-03-01T08:00:00Z", "request_count": 0,
                       "last_request_type": "N/A"}}})",
      // Hand edits: other members, other orders, missing members, odd entries.
      R"({"note": "Отель \u00e9", "global_access": "allowed", "extra": {"a": [1, 2]}, "ips": {}})",
      R"({"ips": {"10.0.0.1": {"request_count": 9223372036854775807, "status": "allowed"}},
          "global_access": "allowed"})",
      R"({"global_access": "allowed", "ips": {
          "10.0.0.1": {"status": "allowed", "comment": "office", "request_count": -3},
          "10.0.0.2": {}, "10.0.0.3": null, "10.0.0.4": [], "10.0.0.5": [1], "10.0.0.6": 5}})",
      R"({"global_access": "allowed", "ips": ["10.0.0.1"]})",
      R"({"global_access": "restricted"})",
      R"({"ips": {"10.0.0.1": {"status": "paused"}}})",
      R"({})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    IpAccessData data = parsed(text);
    EXPECT_EQ(ip_access_text(data), layout_of(text));
    EXPECT_EQ(ip_access_json(data), Json::parse(text));
  }
}

TEST(IpAccessFormTest, TheDefaultAndChangedRecordsTakeTheFilesLayout) {
  EXPECT_EQ(ip_access_text(ip_access::default_data()),
            "{\n  \"global_access\": \"allowed\",\n  \"ips\": {}\n}");

  IpAccessData data = parsed(
      R"({"global_access": "allowed", "note": "x", "ips": {
          "10.0.0.1": {"status": "allowed", "comment": "office"}, "10.0.0.2": null}})");
  data.global_access = "restricted";
  // The parsed record has no last_seen, so it is written after the members already there, status
  // and comment. The status keeps its first place although it is set later.
  data.ips["10.0.0.1"].last_seen = "2025-03-01T08:15:30Z";
  data.ips["10.0.0.1"].status = "restricted";
  // Members left unset here are left out of the output, so the record that replaces null shows
  // just status and request_count.
  IpRecord added;
  added.status = "allowed";
  added.request_count = 1;
  data.ips["10.0.0.2"] = added;
  EXPECT_EQ(ip_access_text(data),
            "{\n  \"global_access\": \"restricted\",\n  \"note\": \"x\",\n  \"ips\": {\n"
            "    \"10.0.0.1\": {\n      \"status\": \"restricted\",\n"
            "      \"comment\": \"office\",\n      \"last_seen\": \"2025-03-01T08:15:30Z\"\n"
            "    },\n"
            "    \"10.0.0.2\": {\n      \"status\": \"allowed\",\n      \"request_count\": 1\n"
            "    }\n  }\n}");
}

// A value of another JSON type than the layout names is read as the rule
// reads it, and written back in the layout's type.
TEST(IpAccessFormTest, ValuesOfAnotherTypeAreReadAsTheRuleReadsThem) {
  IpAccessData data = parsed(
      R"({"global_access": 1, "ips": {"10.0.0.1": {"status": null, "last_seen": 20250101,
          "request_count": 41.0, "last_request_type": ["GET"]},
          "10.0.0.2": {"request_count": 1e300}, "10.0.0.3": {"request_count": "7"}}})");
  EXPECT_EQ(data.global_access, "1");
  const IpRecord& odd = data.ips["10.0.0.1"];
  EXPECT_EQ(odd.status, "null");
  EXPECT_EQ(odd.last_seen, "20250101");
  EXPECT_EQ(odd.request_count, 41);
  EXPECT_EQ(odd.last_request_type, "[\"GET\"]");
  // 1e300 lies far outside long long, where a plain conversion from double is undefined, so the
  // largest value is expected in its place.
  EXPECT_EQ(data.ips["10.0.0.2"].request_count, std::numeric_limits<long long>::max());
  EXPECT_EQ(data.ips["10.0.0.3"].request_count, std::nullopt) << "no number, no count";

  Json written = ip_access_json(data);
  EXPECT_EQ(written["global_access"], "1");
  // The text is compared because nlohmann treats 41 and 41.0 as equal, while dump tells them
  // apart.
  EXPECT_EQ(written["ips"]["10.0.0.1"]["request_count"].dump(), "41");
  EXPECT_EQ(written["ips"]["10.0.0.3"]["request_count"], "7") << "kept as it was";
}

TEST(IpAccessFormTest, TextThatIsNoJsonObjectIsRefusedAsBadInput) {
  struct Case {
    std::string text;
    std::string reason_start;
  };
  // Text cut short fails in the parser, while 2, [] and null parse well and are turned down for
  // their type. The last string needs its explicit length of 13, since a constructor without one
  // would stop at the NUL: {"ips": {}} fills positions 0 to 10, the NUL is at 11 and x at 12.
  // nlohmann's lexer takes a NUL for the end of the input, so without a check of its own the
  // reader would accept this text and drop the x.
  const Case cases[] = {
      {"", "[json.exception.parse_error"},
      {"{\"global_access\": ", "[json.exception.parse_error"},
      {"2", "the JSON text is number, not an object"},
      {"[]", "the JSON text is array, not an object"},
      {"null", "the JSON text is null, not an object"},
      {std::string("{\"ips\": {}}\0x", 13), "a NUL byte at position 11 in the JSON text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<IpAccessData> data = parse_ip_access(c.text);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.kind(), FailureKind::bad_input);
    EXPECT_THAT(data.reason(), StartsWith(c.reason_start));
  }
}

// The folder is declared before the store, so it is in place when the store is built and outlives
// it.
class IpAccessStoreTest : public ::testing::Test {
 protected:
  static std::filesystem::file_time_type modified(const std::string& file) {
    return std::filesystem::last_write_time(file);
  }

  test::TempWorkingFolder folder;
  IpAccessStore store{kFile};
};

TEST_F(IpAccessStoreTest, EachWriteFirstCopiesTheFileAsItWasToThePlainBackup) {
  ASSERT_TRUE(store.write("first", 1).ok());
  EXPECT_EQ(test::read_file(kFile), "first");
  EXPECT_FALSE(std::filesystem::exists("ip_access.json.backup")) << "nothing to copy yet";

  // The file is aged by an hour so that a backup carrying the original's time can be told from one
  // stamped at the moment of copying.
  std::filesystem::last_write_time(
      kFile, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // As the file holds it: some C runtimes keep whole seconds only.
  auto first_written = modified(kFile);
  ASSERT_TRUE(store.write("second", 2).ok());
  EXPECT_EQ(test::read_file(kFile), "second");
  EXPECT_EQ(test::read_file("ip_access.json.backup"), "first");
  EXPECT_EQ(modified("ip_access.json.backup"), first_written);

  // The second argument orders the states: 1 is lower than the 2 already written, so the text is
  // dropped and the call still reports success.
  ASSERT_TRUE(store.write("older state", 1).ok()) << "superseded, so not a failure";
  EXPECT_EQ(test::read_file(kFile), "second") << "an older state never goes over a newer";
}

TEST_F(IpAccessStoreTest, AWriteThatCannotBeMadeNamesTheFileAndLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    const char* directory;  // what stands where a file is written
    const char* named;
  };
  for (const Case& c :
       {Case{"the file is a folder", "ip_access.json", "ip_access.json"},
        Case{"the backup is a folder", "ip_access.json.backup", "ip_access.json.backup"}}) {
    SCOPED_TRACE(c.name);
    // A new folder and store for each case keep the first obstacle out of the second case, and the
    // number 1 is again the first that the store sees.
    test::TempWorkingFolder own_folder;
    IpAccessStore own_store(kFile);
    // A first write has nothing to copy, so the data file must exist beforehand for the blocked
    // backup to matter.
    if (std::string(c.directory) != kFile) test::write_file(kFile, "as it was");
    std::filesystem::create_directory(c.directory);

    Result<void> written = own_store.write("new", 1);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.kind(), FailureKind::local_file);
    EXPECT_THAT(written.reason(), StartsWith(std::string("Cannot write ") + c.named + ": "));
    // For ip_access.json the fixed part is 15 + 14 = 29 characters, so a longer reason must carry
    // text after the colon.
    EXPECT_GT(written.reason().size(),
              std::string("Cannot write : ").size() + std::string(c.named).size())
        << "the system's own words follow";
    EXPECT_TRUE(std::filesystem::is_directory(c.directory));
    if (std::string(c.directory) != kFile) {
      EXPECT_EQ(test::read_file(kFile), "as it was");
    }
    // One name is expected when the folder stands in for the data file, two when the file and the
    // backup folder are both there. A further name would be a leftover of the failed write.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), std::string(c.directory) == kFile ? 1u : 2u)
        << "no temporary file left";
  }
}

TEST_F(IpAccessStoreTest, ADamagedFileIsCopiedWithItsTimeUnderTheEpochsName) {
  test::write_file(kFile, "{\"global_access\": ");
  std::filesystem::last_write_time(
      kFile, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  auto damaged_at = modified(kFile);

  // The argument is a time in epoch seconds and becomes the suffix of the copy's name as it
  // stands.
  Result<std::string> backup = store.keep_damaged_copy(1740816930);
  ASSERT_TRUE(backup.ok()) << backup.reason();
  EXPECT_EQ(*backup, "ip_access.json.backup.1740816930");
  EXPECT_EQ(test::read_file(*backup), "{\"global_access\": ");
  EXPECT_EQ(modified(*backup), damaged_at);
}

TEST_F(IpAccessStoreTest, AMissingFileCannotBeReadNorCopied) {
  EXPECT_FALSE(store.exists());
  Result<std::string> text = store.read();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.kind(), FailureKind::local_file);
  EXPECT_THAT(text.reason(), HasSubstr(kFile));
  Result<std::string> backup = store.keep_damaged_copy(1);
  ASSERT_FALSE(backup.ok());
  EXPECT_EQ(backup.kind(), FailureKind::local_file);
  EXPECT_FALSE(std::filesystem::exists("ip_access.json.backup.1"));

  // The same store object now finds the file, so the earlier miss must not be remembered.
  test::write_file(kFile, "Отель");
  EXPECT_TRUE(store.exists());
  EXPECT_EQ(store.read().value(), "Отель");
}

}  // namespace
}  // namespace veltrin
