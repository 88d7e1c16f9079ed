/*
 * Tests the object that decides which addresses may make requests and keeps records of them, using
 * a real file in a temporary folder. A test puts settings and, where it matters, a data file in
 * place, builds the manager, which loads the file on construction, and then checks answers, log
 * lines and the file's text. Rule changes reach the file before the call returns, or raise and are
 * undone. Recorded requests reach it later through a background saver, so tests call
 * wait_until_saved or destroy the manager before relying on the file.
 */
#include "core/http/ip_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "util/clock.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

constexpr const char* kFile = "ip_access.json";
// 2025-03-01T08:15:30Z
const clock::TimePoint kMorning = std::chrono::system_clock::from_time_t(1740816930);

class IPManagerTest : public ::testing::Test {
 protected:
  // The 123456 microseconds show up in recorded times but not in the names of damaged-file
  // backups, which end in whole seconds, 1740816930. The set time outlasts the fixture object, so
  // TearDown has to clear it or later tests would run at this moment.
  void SetUp() override { clock::set_now_for_test(kMorning + 123456us); }
  void TearDown() override { clock::set_now_for_test(std::nullopt); }

  // settings.ini has to be on disk before the Config is built, because the Config is given no path
  // or values here and picks the settings up from the working folder. A test's own data file must
  // likewise be written before this call.
  std::unique_ptr<IPManager> make_manager(const std::string& settings = "") {
    test::write_file("settings.ini", "[settings]\n" + settings);
    return std::make_unique<IPManager>(kFile, std::make_shared<Config>(), log.logger("IPMANAGER"));
  }

  // Follows the saved layout exactly, so the text serves both as input and as expected output;
  // with an empty ips the braces close up as {}.
  static std::string data_file(const std::string& global, const std::string& ips) {
    return "{\n  \"global_access\": \"" + global + "\",\n  \"ips\": {" + ips + "}\n}";
  }

  // The leading newline and trailing indent fit the entry between the braces that data_file
  // supplies. No comma is added, so this works for a single entry.
  static std::string entry(const std::string& ip, const std::string& status) {
    return "\n    \"" + ip + "\": {\n      \"status\": \"" + status +
           "\",\n      \"first_seen\": \"2025-01-01T00:00:00Z\",\n      \"last_seen\": "
           "\"2025-01-01T00:00:00Z\",\n      \"request_count\": 0,\n      "
           "\"last_request_type\": \"N/A\"\n    }\n  ";
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
};

TEST_F(IPManagerTest, WithoutAFileTheDefaultIsWrittenAndNoBackupMade) {
  auto manager = make_manager();
  EXPECT_EQ(test::read_file(kFile), "{\n  \"global_access\": \"allowed\",\n  \"ips\": {}\n}");
  EXPECT_FALSE(std::filesystem::exists("ip_access.json.backup"));
  EXPECT_TRUE(
      log.contains("INFO", "[IPMANAGER] IP data file ip_access.json not found, creating default"));
}

TEST_F(IPManagerTest, AnUnreadableFileIsBackedUpAndReplacedByTheDefault) {
  struct Case {
    std::string content;
    bool timestamped_backup;
    std::string error_prefix;
  };
  // Text that does not give a JSON object gets an extra copy named with the epoch seconds. The
  // \xff case, which is invalid UTF-8, takes the other error path and is kept in the plain backup
  // alone. The plain backup exists in all cases because writing the default first copies the file
  // it replaces. In the NUL case the JSON fills positions 0 to 41, which puts the NUL at 42.
  for (const Case& c :
       {Case{"{\"global_access\": ", true,
             "[IPMANAGER] Error loading IP data from ip_access.json: "},
        Case{"", true, "[IPMANAGER] Error loading IP data from ip_access.json: "},
        Case{"2", true,
             "[IPMANAGER] Error loading IP data from ip_access.json: the JSON "
             "text is number, not an object"},
        Case{"[]", true, "[IPMANAGER] Error loading IP data from ip_access.json: "},
        Case{"null", true, "[IPMANAGER] Error loading IP data from ip_access.json: "},
        Case{std::string("{\"global_access\": \"restricted\", \"ips\": {}}\0x", 44), true,
             "[IPMANAGER] Error loading IP data from ip_access.json: a NUL byte "
             "at position 42"},
        Case{"{\"global_access\": \"\xff\"}", false,
             "[IPMANAGER] Unexpected error loading IP data: "}}) {
    SCOPED_TRACE(c.content);
    test::TempWorkingFolder own_folder;
    test::write_file(kFile, c.content);
    auto manager = make_manager();

    EXPECT_EQ(test::read_file(kFile), data_file("allowed", ""));
    EXPECT_EQ(test::read_file("ip_access.json.backup"), c.content);
    EXPECT_TRUE(log.contains_prefix("ERROR", c.error_prefix));
    EXPECT_EQ(std::filesystem::exists("ip_access.json.backup.1740816930"), c.timestamped_backup);
    if (c.timestamped_backup) {
      EXPECT_EQ(test::read_file("ip_access.json.backup.1740816930"), c.content);
      EXPECT_TRUE(log.contains(
          "INFO",
          "[IPMANAGER] Created backup of corrupted IP file: ip_access.json.backup.1740816930"));
    }
  }
}

TEST_F(IPManagerTest, DecisionFollowsTheGlobalModeAndTheAddressStatus) {
  struct Case {
    std::string global;
    std::string listed_status;  // empty: not listed
    bool allowed;
    std::string shown_status;
  };
  // In restricted mode just the exact status allowed lets an address in; in the other modes,
  // including the unknown word open, just the status restricted keeps one out. The status unknown
  // therefore flips with the mode: denied under restricted, admitted under allowed. An unlisted
  // address appears in the warning as allowed even when the mode denies it, so the status in that
  // line does not by itself explain a denial.
  for (const Case& c :
       {Case{"restricted", "", false, "allowed"}, Case{"restricted", "allowed", true, ""},
        Case{"restricted", "restricted", false, "restricted"},
        Case{"restricted", "unknown", false, "unknown"}, Case{"allowed", "", true, ""},
        Case{"allowed", "restricted", false, "restricted"}, Case{"allowed", "unknown", true, ""},
        Case{"open", "restricted", false, "restricted"}, Case{"open", "", true, ""}}) {
    SCOPED_TRACE(c.global + "/" + c.listed_status);
    test::TempWorkingFolder own_folder;
    test::LogCapture own_log;
    test::write_file(
        kFile,
        data_file(c.global, c.listed_status.empty() ? "" : entry("10.0.0.5", c.listed_status)));
    test::write_file("settings.ini", "[settings]\n");
    IPManager manager(kFile, std::make_shared<Config>(), own_log.logger("IPMANAGER"));

    EXPECT_EQ(manager.is_ip_allowed("10.0.0.5"), c.allowed);
    std::string warning = "[IPMANAGER] Access denied for IP 10.0.0.5 (global: " + c.global +
                          ", ip: " + c.shown_status + ")";
    // This checks both directions: a denial must log the line and an admission must not.
    EXPECT_EQ(own_log.contains("WARNING", warning), !c.allowed);
  }
}

TEST_F(IPManagerTest, DenialsAreNotLoggedWhenSwitchedOff) {
  test::write_file(kFile, data_file("restricted", ""));
  auto manager = make_manager("log_denied_requests = false\n");
  // The setting silences the warning but must leave the decision as it is, hence both checks.
  EXPECT_FALSE(manager->is_ip_allowed("10.0.0.5"));
  EXPECT_EQ(log.count_containing("Access denied"), 0);
}

TEST_F(IPManagerTest, AddressesThatDoNotParseAreDeniedAndNeverRecorded) {
  auto manager = make_manager();
  for (const char* bad : {"999.1.1.1", "abc", "1.2.3", "01.2.3.4", " 10.0.0.1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(manager->is_ip_allowed(bad));
    EXPECT_TRUE(
        log.contains("WARNING", std::string("[IPMANAGER] Invalid IP address format: ") + bad));
    manager->record_request(bad, "GET");
  }
  EXPECT_TRUE(manager->get_all_ips()["ips"].empty());
  for (const char* good : {"::1", "192.168.0.10", "2001:db8::8a2e:370:7334", "::ffff:10.0.0.1"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(manager->is_ip_allowed(good));
  }
}

TEST_F(IPManagerTest, RecordingWritesTheFileInItsLayout) {
  auto manager = make_manager();
  manager->record_request("10.0.0.7", "GET");
  manager->wait_until_saved();
  EXPECT_TRUE(
      log.contains("INFO", "[IPMANAGER] New IP address added: 10.0.0.7 with status: allowed"));
  EXPECT_EQ(test::read_file(kFile),
            "{\n  \"global_access\": \"allowed\",\n  \"ips\": {\n    \"10.0.0.7\": {\n"
            "      \"status\": \"allowed\",\n"
            "      \"first_seen\": \"2025-03-01T08:15:30.123456Z\",\n"
            "      \"last_seen\": \"2025-03-01T08:15:30.123456Z\",\n"
            "      \"request_count\": 1,\n"
            "      \"last_request_type\": \"GET\"\n    }\n  }\n}");
  // Kept for the last check: the next save must move this very text to the backup before replacing
  // the file.
  std::string first_file = test::read_file(kFile);

  clock::set_now_for_test(kMorning + 60s);
  manager->record_request("10.0.0.7", "POST");
  manager->wait_until_saved();
  auto entry = manager->get_all_ips()["ips"]["10.0.0.7"];
  EXPECT_EQ(entry["request_count"], 2);
  EXPECT_EQ(entry["first_seen"], "2025-03-01T08:15:30.123456Z");
  EXPECT_EQ(entry["last_seen"], "2025-03-01T08:16:30Z") << "no fraction when it is zero";
  EXPECT_EQ(entry["last_request_type"], "POST");
  EXPECT_EQ(test::read_file("ip_access.json.backup"), first_file) << "the file before the save";
}

// Recording a request must never change whether the next one from there is let in.
TEST_F(IPManagerTest, AnEmptyOrMalformedEntryCountsAsNoneWhenDecidingAndWhenRecording) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"global_access": "restricted", "ips": {"10.0.0.7": {}}})", false},
      {R"({"global_access": "restricted", "ips": {"10.0.0.7": null}})", false},
      {R"({"global_access": "allowed", "ips": {"10.0.0.7": null}})", true},
      {R"({"global_access": "allowed", "ips": {"10.0.0.7": []}})", true},
  };
  // The decision is asked for again after recording because recording fills in the entry. If it
  // gave an empty entry the status allowed in restricted mode, an address refused a moment ago
  // would get in.
  for (const auto& [file, allowed] : cases) {
    SCOPED_TRACE(file);
    test::write_file(kFile, file);
    // The manager lives for one pass of the loop, so its pending save is finished before the next
    // pass overwrites the file.
    auto manager = make_manager();
    EXPECT_EQ(manager->is_ip_allowed("10.0.0.7"), allowed);
    manager->record_request("10.0.0.7", "GET");
    EXPECT_EQ(manager->is_ip_allowed("10.0.0.7"), allowed);
  }
}

TEST_F(IPManagerTest, ACountTooLargeForAWholeNumberStaysAtTheLargestCount) {
  const std::string largest = "9223372036854775807";
  // Adding one to 9223372036854775807 would overflow a signed 64-bit count, so it stays put, and
  // values too large for the type, such as 18446744073709551615 and 1e300, end at the same limit.
  // Ordinary counting goes on below it: 41.0 is read as 41 and becomes 42, and 7 becomes 8.
  const std::pair<std::string, std::string> cases[] = {
      {largest, largest}, {"18446744073709551615", largest},
      {"1e300", largest}, {"-1e300", largest},
      {"41.0", "42"},     {"7", "8"},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    test::write_file(kFile,
                     "{\"global_access\": \"allowed\", \"ips\": {\"10.0.0.7\": {\"status\": "
                     "\"allowed\", \"request_count\": " +
                         stored + "}}}");
    auto manager = make_manager();
    manager->record_request("10.0.0.7", "GET");
    // The text is compared so that a count kept as 42.0 would not pass for 42.
    EXPECT_EQ(manager->get_all_ips()["ips"]["10.0.0.7"]["request_count"].dump(), expected);
  }
}

TEST_F(IPManagerTest, RecordsAndRuleChangesFromSeveralThreadsEndInTheFile) {
  {
    auto manager = make_manager();
    std::thread recorder([&] {
      for (int i = 0; i < 200; ++i)
        manager->record_request("10.0.1." + std::to_string(i % 50), "GET");
    });
    for (int i = 0; i < 20; ++i)
      manager->set_ip_status("10.0.2." + std::to_string(i), "restricted");
    recorder.join();
    manager->set_global_access("restricted");
    manager->record_request("10.0.1.1", "POST");
  }  // the manager goes: the last record must reach the file
  IPManager reread(kFile, std::make_shared<Config>(), log.logger("IPMANAGER"));
  auto data = reread.get_all_ips();
  EXPECT_EQ(data["global_access"], "restricted");
  EXPECT_EQ(data["ips"].size(), 70u);
  EXPECT_EQ(data["ips"]["10.0.1.1"]["request_count"], 5);
  EXPECT_EQ(data["ips"]["10.0.1.1"]["last_request_type"], "POST");
}

TEST_F(IPManagerTest, TheLeastRecentlySeenAddressesAreDroppedBeyondTheLimit) {
  auto manager = make_manager("max_tracked_ips = 2\n");
  manager->record_request("10.0.0.1", "GET");
  clock::set_now_for_test(kMorning + 1s);
  manager->record_request("10.0.0.2", "GET");
  clock::set_now_for_test(kMorning + 2s);
  manager->record_request("10.0.0.1", "GET");  // now the most recent
  clock::set_now_for_test(kMorning + 3s);
  manager->record_request("10.0.0.3", "POST");
  manager->wait_until_saved();

  auto ips = manager->get_all_ips()["ips"];
  ASSERT_EQ(ips.size(), 2u);
  EXPECT_TRUE(ips.contains("10.0.0.1"));
  EXPECT_TRUE(ips.contains("10.0.0.3"));
  EXPECT_TRUE(log.contains("INFO", "[IPMANAGER] Removed old IP due to limit: 10.0.0.2"));
  EXPECT_THAT(test::read_file(kFile), Not(HasSubstr("10.0.0.2")));
}

TEST_F(IPManagerTest, UnderRestrictionAnAddressEntersOnlyOnceAllowed) {
  auto manager = make_manager();
  manager->set_global_access("restricted");
  EXPECT_TRUE(
      log.contains("INFO", "[IPMANAGER] Global access mode changed: allowed -> restricted"));
  EXPECT_FALSE(manager->is_ip_allowed("10.0.0.9"));
  EXPECT_TRUE(manager->get_all_ips()["ips"].empty());

  manager->set_ip_status("10.0.0.9", "allowed");
  EXPECT_TRUE(log.contains("INFO", "[IPMANAGER] Added new IP 10.0.0.9 with status: allowed"));
  EXPECT_TRUE(manager->is_ip_allowed("10.0.0.9"));
  // An address added by hand starts with count 0 and type N/A. The is_ip_allowed call above does
  // not count as a request; record_request does the counting.
  auto entry = manager->get_all_ips()["ips"]["10.0.0.9"];
  EXPECT_EQ(entry["request_count"], 0);
  EXPECT_EQ(entry["last_request_type"], "N/A");

  manager->set_ip_status("10.0.0.9", "restricted");
  EXPECT_TRUE(
      log.contains("INFO", "[IPMANAGER] Updated IP 10.0.0.9 status: allowed -> restricted"));
  EXPECT_FALSE(manager->is_ip_allowed("10.0.0.9"));

  // The first manager is still alive and nothing waits for the saver, so what this one reads was
  // written by the change calls themselves.
  IPManager reread(kFile, std::make_shared<Config>(), log.logger("IPMANAGER"));
  EXPECT_EQ(reread.get_all_ips(), manager->get_all_ips()) << "every change reached the file";
}

TEST_F(IPManagerTest, InvalidChangesRaiseAfterLoggingAndChangeNothing) {
  auto manager = make_manager();
  manager->set_ip_status("10.0.0.1", "allowed");
  std::string before = test::read_file(kFile);
  // Just invalid_argument is caught, so an exception of another type escapes and fails the test,
  // and "no error" marks a call that went through.
  auto message_of = [](const auto& action) {
    try {
      action();
    } catch (const std::invalid_argument& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };

  EXPECT_EQ(message_of([&] { manager->set_ip_status("abc", "allowed"); }),
            "Invalid IP address: abc");
  EXPECT_TRUE(log.contains("ERROR",
                           "[IPMANAGER] Error setting IP status for abc: Invalid IP address: abc"));
  EXPECT_EQ(message_of([&] { manager->set_ip_status("10.0.0.1", "blocked"); }),
            "Invalid status: blocked. Must be 'allowed' or 'restricted'");
  EXPECT_EQ(message_of([&] { manager->set_global_access("open"); }),
            "Invalid status: open. Must be 'allowed' or 'restricted'");
  EXPECT_TRUE(
      log.contains("ERROR",
                   "[IPMANAGER] Error setting global access mode: Invalid status: open. Must be "
                   "'allowed' or 'restricted'"));
  EXPECT_EQ(message_of([&] { manager->remove_ip("999.0.0.1"); }), "Invalid IP address: 999.0.0.1");
  EXPECT_TRUE(log.contains(
      "ERROR", "[IPMANAGER] Error removing IP 999.0.0.1: Invalid IP address: 999.0.0.1"));
  EXPECT_EQ(test::read_file(kFile), before);
}

TEST_F(IPManagerTest, RemovingAnUnlistedAddressOnlyWarns) {
  auto manager = make_manager();
  manager->set_ip_status("10.0.0.1", "allowed");
  // A save copies the old file to the backup, so once the backup left by set_ip_status is deleted,
  // its absence after the next call proves that no save took place.
  std::filesystem::remove("ip_access.json.backup");
  manager->remove_ip("10.0.0.2");
  EXPECT_TRUE(log.contains("WARNING", "[IPMANAGER] IP address not found for removal: 10.0.0.2"));
  EXPECT_FALSE(std::filesystem::exists("ip_access.json.backup")) << "no save happened";

  manager->remove_ip("10.0.0.1");
  EXPECT_TRUE(log.contains("INFO", "[IPMANAGER] Removed IP address from tracking: 10.0.0.1"));
  EXPECT_EQ(test::read_file(kFile), data_file("allowed", ""));
}

TEST_F(IPManagerTest, HandEditedContentIsKeptWithNonAsciiTextAsItIs) {
  // The doubled backslash puts a JSON escape into the file, which the save writes as é. The member
  // note also keeps its place between the two known ones.
  test::write_file(kFile,
                   "{\"global_access\": \"allowed\", \"note\": \"Отель \\u00e9\", \"ips\": {}}");
  auto manager = make_manager();
  manager->set_global_access("restricted");
  EXPECT_EQ(test::read_file(kFile),
            "{\n  \"global_access\": \"restricted\",\n  \"note\": \"Отель é\",\n  \"ips\": {}\n}");
}

TEST_F(IPManagerTest, ABurstOfRecordedRequestsIsWrittenOnceAfterTheSaversPause) {
  auto manager = make_manager();
  auto count_in_file = [] {
    return nlohmann::json::parse(test::read_file(kFile))["ips"]["10.0.0.7"]["request_count"];
  };
  manager->record_request("10.0.0.7", "POST");
  manager->wait_until_saved();
  ASSERT_EQ(count_in_file(), 1);
  // These 49 bring the count in memory to 1 + 49 = 50, while the file must go on saying 1 until
  // the saver's pause is over.
  for (int i = 0; i < 49; ++i) manager->record_request("10.0.0.7", "POST");
  // Well within the second's pause: a saver writing per request would be done.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count_in_file(), 1) << "the file is not rewritten for each request";
  manager->wait_until_saved();
  EXPECT_EQ(count_in_file(), 50);
  manager->record_request("10.0.0.7", "GET");
  // No wait comes before this, so the final save is left to the destructor; 50 in the file would
  // mean the last request was lost.
  manager.reset();
  EXPECT_EQ(count_in_file(), 51) << "what waits for the saver is written at the end";
}

TEST_F(IPManagerTest, AFileThatIsNotAnObjectIsReplacedSoTheRulesWorkAgain) {
  test::write_file(kFile, "[1, 2]");
  auto manager = make_manager();
  EXPECT_TRUE(manager->is_ip_allowed("10.0.0.1")) << "the default rule: everyone allowed";
  manager->record_request("10.0.0.1", "GET");
  manager->set_ip_status("10.0.0.2", "restricted");
  manager->wait_until_saved();
  EXPECT_FALSE(manager->is_ip_allowed("10.0.0.2"));
  EXPECT_FALSE(log.contains_prefix("ERROR", "[IPMANAGER] Error checking IP access"));
  EXPECT_FALSE(log.contains_prefix("ERROR", "[IPMANAGER] Error recording request"));
  auto ips = nlohmann::json::parse(test::read_file(kFile))["ips"];
  EXPECT_TRUE(ips.contains("10.0.0.1"));
  EXPECT_EQ(ips["10.0.0.2"]["status"], "restricted");
}

// A folder where the file belongs makes every write fail, as root too.
void make_the_file_a_folder() {
  // The file has to go first, as create_directory cannot make a folder where a file stands. The
  // folder stays empty, so a plain remove is enough to take it away again.
  std::filesystem::remove(kFile);
  std::filesystem::create_directory(kFile);
}

TEST_F(IPManagerTest, AChangeThatCannotBeSavedIsRaisedLoggedOnceAndUndone) {
  auto manager = make_manager();
  manager->set_ip_status("10.0.0.1", "allowed");
  const Json before = manager->get_all_ips();
  make_the_file_a_folder();

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"status of a listed address", [&] { manager->set_ip_status("10.0.0.1", "restricted"); }},
      {"address added by hand", [&] { manager->set_ip_status("10.0.0.2", "allowed"); }},
      {"global mode", [&] { manager->set_global_access("restricted"); }},
      {"removal", [&] { manager->remove_ip("10.0.0.1"); }},
  };
  int failures_logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raised = "nothing raised";
    try {
      c.change();
    } catch (const std::runtime_error& error) {
      raised = error.what();
    }
    EXPECT_THAT(raised, StartsWith("Cannot write ip_access.json: "));
    EXPECT_EQ(manager->get_all_ips(), before) << "the change was undone";
    // The four failures share one text, so the count of that line must grow 1, 2, 3, 4. The
    // increment comes before the comparison and so expects one new line per case.
    EXPECT_EQ(log.count_containing("[IPMANAGER] Error saving IP data to ip_access.json: " + raised),
              ++failures_logged);
  }
  EXPECT_EQ(log.count_containing("[IPMANAGER] Error saving IP data"), failures_logged)
      << "each failure once, under the save's own line";
  // The first four texts report success and must not appear for a change that was not saved. The
  // two Error texts would mean that the caller logged the same failure a second time.
  for (const char* not_done : {"Updated IP", "Added new IP 10.0.0.2", "Global access mode changed",
                               "Removed IP address", "Error setting", "Error removing"})
    EXPECT_EQ(log.count_containing(not_done), 0) << not_done;

  std::filesystem::remove(kFile);
  manager->set_ip_status("10.0.0.1", "restricted");
  EXPECT_EQ(Json::parse(test::read_file(kFile))["ips"]["10.0.0.1"]["status"], "restricted")
      << "saved again once the folder is gone";
}

TEST_F(IPManagerTest, TheSaversFailuresAreLoggedOnceUntilASaveSucceedsAgain) {
  auto manager = make_manager();
  auto record_and_wait = [&] {
    // Waiting after each record keeps the three requests from being gathered into one save, and
    // the wait has to return even when the save fails.
    manager->record_request("10.0.0.7", "GET");
    manager->wait_until_saved();
  };
  auto failures_logged = [&] {
    return log.count_containing("[IPMANAGER] Error saving IP data to ip_access.json: Cannot write");
  };

  make_the_file_a_folder();
  for (int i = 0; i < 3; ++i) record_and_wait();
  EXPECT_EQ(failures_logged(), 1);
  EXPECT_EQ(manager->get_all_ips()["ips"]["10.0.0.7"]["request_count"], 3)
      << "the records stay in memory";

  // With the folder gone the next save succeeds and does two things: it writes 4, the three counts
  // kept in memory plus this one, and it ends the run of failures, so the next failure is logged
  // afresh.
  std::filesystem::remove(kFile);
  record_and_wait();
  EXPECT_EQ(Json::parse(test::read_file(kFile))["ips"]["10.0.0.7"]["request_count"], 4);

  make_the_file_a_folder();
  record_and_wait();
  record_and_wait();
  EXPECT_EQ(failures_logged(), 2) << "a new run of failures is logged again";
}

}  // namespace
}  // namespace veltrin
