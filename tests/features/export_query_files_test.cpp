/*
 * Drives ExportQueryFiles through both of its steps: download() against a local HTTP peer, then
 * read() on files in the working folder. Each test walks a table of cases and builds a new object
 * per case over the same config. The served folder and the peer live for the whole suite, while
 * the working folder, log and config are made anew for each test. Log lines gather across a test's
 * cases, so a check placed after the loop is met by a line from any of them.
 */
#include "features/export_query_files.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// A query server for the suite; each test has its own working folder.
class ExportQueryFilesTest : public ::testing::Test {
 protected:
  // The folder and main.sql come before the peer, which takes the folder's path as its root
  // argument. On an early return both pointers stay null.
  static void SetUpTestSuite() {
    if (!test::peers_can_run()) return;  // each test skips in SetUp
    shared = std::make_unique<test::TempFolder>();
    write_file(shared->path() / "main.sql", "SELECT 'fresh' FROM dual");
    server = std::make_unique<test::PeerProcess>(
        "http_peer.py", std::vector<std::string>{"--root", shared->path().string()});
  }
  // The process goes before the folder it serves. Resetting a null pointer does nothing, so this
  // also works after a skipped suite.
  static void TearDownTestSuite() {
    server.reset();
    shared.reset();
  }
  // Needs a running peer, as server is dereferenced; the path brings its own leading slash.
  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }

  void SetUp() override {
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  }

  ExportQueryFiles files() { return ExportQueryFiles(config, logger, std::nullopt, {2s, 2s}); }

  inline static std::unique_ptr<test::TempFolder> shared;
  inline static std::unique_ptr<test::PeerProcess> server;

  // Members are built in this order, so the working folder is in place before Config gets its
  // relative file name.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  ComponentLogger logger = log.logger("EXPORT");
  std::shared_ptr<Config> config = std::make_shared<Config>("settings.ini");
};

TEST_F(ExportQueryFilesTest, AFetchOrAnEarlierCopyServesElseTheFailureKeepsItsKind) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/x.sql";
  struct Case {
    const char* what;
    bool auto_update;
    std::string url;
    bool earlier_copy;
    std::optional<FailureKind> kind;  // absent: the download serves
    std::string content;              // of select.sql afterwards
    std::string stood_in_for;         // the fetch's failure the copy stood in for
  };
  // The 404 rows differ only in the earlier copy: with it the download succeeds and carries the
  // fetch's failure along, without it the result is a refused failure. A closed port gives
  // unreachable instead, since no server answered.
  const Case cases[] = {
      {"fetched", true, url("/files/main.sql"), true, std::nullopt, "SELECT 'fresh' FROM dual", ""},
      {"404, the copy stands in", true, url("/files/missing.sql"), true, std::nullopt,
       "SELECT 'earlier' FROM dual", "HTTP status 404 for url: " + url("/files/missing.sql")},
      {"404, no copy", true, url("/files/missing.sql"), false, FailureKind::refused, "", ""},
      {"no server, no copy", true, closed, false, FailureKind::unreachable, "", ""},
      {"no server, the copy stands in", true, closed, true, std::nullopt,
       "SELECT 'earlier' FROM dual", "Failed to connect to 127.0.0.1 port "},
      {"not fetched, the copy serves", false, url("/files/main.sql"), true, std::nullopt,
       "SELECT 'earlier' FROM dual", ""},
      {"not fetched, no copy", false, url("/files/main.sql"), false, FailureKind::local_file, "",
       ""},
  };
  for (const Case& c : cases) {
    // Keeps the cases apart: the first one leaves a select.sql that would otherwise serve the
    // later "no copy" rows. Removing an absent file is no error.
    std::filesystem::remove("select.sql");
    if (c.earlier_copy) write_file("select.sql", "SELECT 'earlier' FROM dual");
    config->set("auto_update_sql", c.auto_update ? "1" : "0");
    Result<QueryDownload> downloaded = files().download(c.url, "select.sql");
    if (c.kind) {
      ASSERT_FALSE(downloaded) << c.what;
      EXPECT_EQ(downloaded.kind(), *c.kind) << c.what << ": " << downloaded.reason();
      // A failed download must not leave even an empty file, which a later call could take for an
      // earlier copy.
      EXPECT_FALSE(std::filesystem::exists("select.sql")) << c.what;
      continue;
    }
    ASSERT_TRUE(downloaded) << c.what << ": " << downloaded.reason();
    EXPECT_EQ(read_file("select.sql"), c.content) << c.what;
    if (c.stood_in_for.empty()) {
      // The message is evaluated only when the check fails, that is when stood_in_for is set, so
      // the dereference is sound.
      EXPECT_FALSE(downloaded->stood_in_for) << c.what << ": " << downloaded->stood_in_for->reason;
    } else {
      ASSERT_TRUE(downloaded->stood_in_for) << c.what;
      // Only the start is compared, because the connect failure goes on with the port number and
      // further text.
      EXPECT_TRUE(downloaded->stood_in_for->reason.starts_with(c.stood_in_for))
          << c.what << ": " << downloaded->stood_in_for->reason;
    }
  }
  EXPECT_TRUE(log.contains("ERROR", "[EXPORT] No local copy available for: select.sql"));
  EXPECT_TRUE(log.contains_prefix("ERROR", "[EXPORT] Failed to download SQL file from " + closed +
                                               ": Failed to connect to 127.0.0.1 port "));
  EXPECT_TRUE(log.contains(
      "ERROR", "[EXPORT] Auto-update disabled but no local SQL file found: select.sql"));
}

TEST_F(ExportQueryFilesTest, AQueryFileIsReadAsUtf8OrFailsAsALocalFile) {
  struct Case {
    const char* file;
    std::optional<std::string> content;  // absent: no such file
    std::string reason;                  // empty: read
  };
  // In latin.sql the bytes SELECT, a space and the quote fill positions 0 to 7, so the first 0xE9
  // is at 8. It opens a multi-byte UTF-8 sequence, and the "t" after it cannot continue one.
  const Case cases[] = {
      {"good.sql", "SELECT 'Люкс' FROM dual", ""},
      {"latin.sql", "SELECT '\xE9t\xE9' FROM dual",
       "Failed to read SQL file latin.sql: 'utf-8' codec can't decode byte 0xe9 in position 8"},
      {"absent.sql", std::nullopt, "Failed to read SQL file absent.sql: cannot open absent.sql"},
  };
  for (const Case& c : cases) {
    // absent.sql is never written, and the test's own folder holds no leftover of that name.
    if (c.content) write_file(c.file, *c.content);
    Result<std::string> text = files().read(c.file);
    if (c.reason.empty()) {
      ASSERT_TRUE(text) << text.reason();
      EXPECT_EQ(*text, *c.content);
      EXPECT_TRUE(
          log.contains("INFO", std::string("[EXPORT] SQL file read successfully: ") + c.file));
      continue;
    }
    ASSERT_FALSE(text) << c.file;
    EXPECT_EQ(text.kind(), FailureKind::local_file);
    EXPECT_EQ(text.reason(), c.reason);
    // The reason handed to the caller and the logged line must carry the same text.
    EXPECT_TRUE(log.contains("ERROR", "[EXPORT] " + c.reason));
  }
}

}  // namespace
}  // namespace veltrin
