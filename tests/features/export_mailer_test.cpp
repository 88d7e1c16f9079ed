#include "features/export_mailer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "core/db/open_connection.h"
#include "core/mail/outbox.h"
#include "core/task_run_record.h"
#include "core/tasks/task_queue.h"
#include "features/tasks.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/raw_sqlite.h"
#include "support/smtp_peers.h"
#include "support/socket_calls.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"
#include "util/base64.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

constexpr const char* kUser = "hotel@example.test";
constexpr const char* kPassword = "mail-Pw-9";
// The price is part of the line, so the expected files show number formatting too: 100 is written
// as 100.0 and 90.5 stays as it is.
constexpr const char* kMainQuery =
    "SELECT rate_date || ';' || category || ';' || price FROM pms_rates ORDER BY rate_date";
constexpr const char* kBlocksQuery =
    "SELECT rate_date || ';' || age_category FROM pms_child_rates ORDER BY rate_date";

// A query server (HTTPS with the test's CA) and an SMTP server for the suite;
// each test has its own working folder, settings and PMS sandbox.
class ExportMailerTest : public ::testing::Test {
 protected:
  // The order matters: the authority writes into the shared folder, its certificate has to exist
  // before either server starts, and the query server needs its root folder.
  static void SetUpTestSuite() {
    if (!test::peers_can_run()) return;  // each test skips in SetUp
    shared = std::make_unique<test::TempFolder>();
    std::filesystem::create_directories(served());
    ca = std::make_unique<test::TestCa>(shared->path());
    auto loopback = ca->issue("loopback", "DNS:localhost,IP:127.0.0.1");
    queries = std::make_unique<test::PeerProcess>(
        "http_peer.py",
        std::vector<std::string>{"--root", served().string(), "--cert",
                                 loopback.certificate.string(), "--key", loopback.key.string()});
    smtp = std::make_unique<test::SmtpPeer>(shared->path() / "mail", "implicit", &loopback, kUser,
                                            kPassword);
  }
  // The servers go before the folder that holds their certificate, served files and mails.
  static void TearDownTestSuite() {
    queries.reset();
    smtp.reset();
    ca.reset();
    shared.reset();
  }
  static std::filesystem::path served() { return shared->path() / "served"; }
  // The first part of the path picks the server's behaviour: the tests use /files/ for normal
  // answers and /broken/ and /short/ for damaged ones.
  static std::string query_url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(queries->port()) + path;
  }

  // Table tests call this again for each case, so everything here has to bear repetition: it
  // writes back both served queries and every setting a case may have changed. It leaves
  // downloaded copies, CSV files and the log alone.
  void SetUp() override {
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    write_file(served() / "main.sql", kMainQuery);
    write_file(served() / "blocks.sql", kBlocksQuery);
    // This is a new object each time, so an environment built before a repeated SetUp still holds
    // the old settings.
    config = std::make_shared<Config>("settings.ini");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"oracleconnectstring", "veltrin/demo@sandbox:pms.db"},
             {"url", query_url("/files/main.sql")},
             {"block-url", query_url("/files/blocks.sql")},
             {"auto_update_sql", "1"},
             {"hotel_key", "HOTEL123"},
             {"file_encoding", "cp1251"},
             {"compress_attachments", "0"},
             {"sendfrom", kUser},
             {"sendto", "ops@example.test"},
             {"pwd", kPassword},
             {"mailserver", "127.0.0.1"},
             {"port", std::to_string(smtp->port())},
             {"ssl", "1"}}) {
      config->set(key, value);
    }
    db::open_connection("veltrin/demo@sandbox:pms.db")->close();
    // Replacing instead of plainly inserting lets a second SetUp in the same folder meet its own
    // rows without a key conflict. The main query then yields two rows and the blocks query one.
    test::RawSqlite("pms.db").exec(
        "INSERT OR REPLACE INTO wuss VALUES ('Hotelid', 'Hotel Volga');"
        "INSERT OR REPLACE INTO pms_rates VALUES ('2026-03-01', 'Люкс', 'BAR', 1, 100),"
        " ('2026-03-02', 'SGL', 'BAR', 1, 90.5);"
        "INSERT OR REPLACE INTO pms_child_rates VALUES ('2026-03-01', 'DBL', 'BAR', 'C1', 0);");
  }

  // Call this after fresh_log() and after the settings object is replaced, since it takes both as
  // they are at that moment. The test authority is given twice, once for the mail connection and
  // once for the fetch, and the 5 s timeouts keep a silent server from holding up the suite.
  ExportEnvironment environment() {
    ExportEnvironment environment;
    environment.settings = config;
    environment.logger = log().logger("EXPORT");
    environment.oracle.settings = environment.settings;
    environment.oracle.logger = log().logger("ORACLE");
    environment.mail.ca_file = ca->certificate();
    environment.mail.connect_timeout = 5s;
    environment.mail.read_timeout = 5s;
    environment.ca_file = ca->certificate();
    environment.fetch_timeouts = {5s, 5s};
    return environment;
  }

  bool info(const std::string& line) const { return log().contains("INFO", "[EXPORT] " + line); }
  bool error(const std::string& line) const { return log().contains("ERROR", "[EXPORT] " + line); }

  inline static std::unique_ptr<test::TempFolder> shared;
  inline static std::unique_ptr<test::TestCa> ca;
  inline static std::unique_ptr<test::PeerProcess> queries;
  inline static std::unique_ptr<test::SmtpPeer> smtp;

  // Each case of a table starts with a log of its own.
  void fresh_log() {
    // The old capture goes before the new one is built; a plain assignment would have both alive
    // for a moment.
    log_.reset();
    log_ = std::make_unique<test::LogCapture>();
  }
  const test::LogCapture& log() const { return *log_; }

  // The folder is declared before the settings because members are built in this order, and
  // settings.ini is a relative name that SetUp resolves inside it.
  test::TempWorkingFolder folder;
  std::unique_ptr<test::LogCapture> log_ = std::make_unique<test::LogCapture>();
  std::shared_ptr<Config> config;
};

TEST_F(ExportMailerTest, AFullRunWritesBothFilesAndMailsEachInItsOwnMessage) {
  std::size_t before = smtp->messages().size();
  EXPECT_TRUE(run_export_mailer(environment()));

  // The four escaped bytes are the Cyrillic category in cp1251, one byte for each letter.
  std::string main_bytes = "2026-03-01;\xCB\xFE\xEA\xF1;100.0\r\n2026-03-02;SGL;90.5\r\n";
  EXPECT_EQ(read_file("HOTEL123.csv"), main_bytes);
  EXPECT_EQ(read_file("BLOCKS-HOTEL123.csv"), "2026-03-01;C1\r\n");
  EXPECT_EQ(read_file("select.sql"), kMainQuery);
  EXPECT_EQ(read_file("selectBlocks.sql"), kBlocksQuery);

  auto messages = smtp->messages();
  ASSERT_EQ(messages.size(), before + 2);
  // The main mail is sent first, so it stands at the old count and the blocks mail right after it.
  const std::string& main_mail = messages[before];
  const std::string& blocks_mail = messages[before + 1];
  EXPECT_NE(main_mail.find("\r\nSubject: HOTEL123\r\n"), std::string::npos);
  // The blank line ends the headers of the attachment part, so this ties the file name to the
  // exact encoded bytes of the CSV file.
  EXPECT_NE(main_mail.find("filename= HOTEL123.csv\r\n\r\n" + base64::encode_lines(main_bytes)),
            std::string::npos);
  EXPECT_NE(blocks_mail.find("\r\nSubject: BLOCKS-HOTEL123\r\n"), std::string::npos);
  EXPECT_NE(blocks_mail.find("filename= BLOCKS-HOTEL123.csv\r\n"), std::string::npos);

  // Only the start of each line is compared, as some go on with a URL or other detail.
  for (const char* line :
       {"Downloading SQL file from: ", "SQL file downloaded successfully: select.sql",
        "Hotel key retrieved from settings: HOTEL123",
        "Connected to database for hotel: Hotel Volga", "Executing query for CSV: HOTEL123.csv",
        "CSV file created successfully: BLOCKS-HOTEL123.csv", "MAIN export completed successfully",
        "BLOCKS export completed successfully", "Export process completed successfully",
        "Attachment compression disabled in settings",
        "Sending main export email for hotel key: HOTEL123",
        "Email details - From: hotel@example.test, To: ops@example.test, Subject: "
        "BLOCKS-HOTEL123, Attachment: BLOCKS-HOTEL123.csv",
        "Main export email sent successfully", "Blocks export email sent successfully",
        "ExportMailer process completed successfully", "Oracle connection closed"}) {
    EXPECT_TRUE(log().contains_prefix("INFO", std::string("[EXPORT] ") + line)) << line;
  }
  // The password sits in the settings throughout the run and must not show in any log line.
  EXPECT_EQ(log().count_containing(kPassword), 0);
}

TEST_F(ExportMailerTest, AFailedFetchFallsBackToTheEarlierCopyAndNeverDamagesIt) {
  struct Case {
    const char* what;
    std::string url;
    bool local_copy;
    std::string first_error_prefix;
  };
  // An error status and a short body are reported with the URL, a broken body with the general
  // message. With a local copy each of them still ends in success.
  const Case cases[] = {
      {"404 with a copy", query_url("/files/missing.sql"), true,
       "Failed to download SQL file from " + query_url("/files/missing.sql") + ": "},
      {"broken body with a copy", query_url("/broken/main.sql"), true,
       "Unexpected error downloading SQL file: "},
      {"short body with a copy", query_url("/short/main.sql"), true,
       "Failed to download SQL file from " + query_url("/short/main.sql") + ": "},
      {"404 without a copy", query_url("/files/missing.sql"), false,
       "Failed to download SQL file from "},
  };
  for (const Case& c : cases) {
    fresh_log();
    std::filesystem::remove("select.sql");
    // The text differs from the served query, so a download that overwrote the copy would show.
    if (c.local_copy) write_file("select.sql", "SELECT 'earlier' FROM dual");
    ExportMailer mailer(environment());
    // The copy alone decides the result: the fetch fails in every case.
    EXPECT_EQ(mailer.download_sql_file(c.url, "select.sql").ok(), c.local_copy) << c.what;
    // The fetch error is logged even when the copy saves the run.
    EXPECT_TRUE(log().contains_prefix("ERROR", "[EXPORT] " + c.first_error_prefix)) << c.what;
    if (c.local_copy) {
      EXPECT_EQ(read_file("select.sql"), "SELECT 'earlier' FROM dual") << c.what;
      EXPECT_TRUE(info("Using existing local copy: select.sql")) << c.what;
    } else {
      // A failed download must not leave an empty or partial file, which a later run would take
      // for an earlier copy.
      EXPECT_FALSE(std::filesystem::exists("select.sql")) << c.what;
      EXPECT_TRUE(error("No local copy available for: select.sql")) << c.what;
    }
  }
}

TEST_F(ExportMailerTest, ARunStopsBeforeAnyQueryWhenItsInputsAreMissing) {
  struct Case {
    const char* what;
    std::function<void(Config&)> arrange;
    std::vector<std::string> errors;
    std::string reason_start;
    FailureKind kind;
  };
  // The logged errors name the step that gave up, while the reason keeps the underlying cause. For
  // a missing main file the log says that the download failed, and the reason names the URL.
  const Case cases[] = {
      {"no url",
       [](Config& c) { c.set("url", ""); },
       {"URLs not found in configuration"},
       "URLs not found in configuration",
       FailureKind::bad_input},
      {"main fetch and copy missing",
       [](Config& c) { c.set("url", query_url("/files/missing.sql")); },
       {"No local copy available for: select.sql", "Failed to download main SQL file"},
       "Failed to download SQL file from " + query_url("/files/missing.sql") + ": ",
       FailureKind::refused},
      {"auto-update off, blocks copy missing",
       [](Config& c) {
         // The main copy is put in place so that the run gets past it and fails on the blocks
         // file.
         c.set("auto_update_sql", "0");
         write_file("select.sql", kMainQuery);
       },
       {"Auto-update disabled but no local SQL file found: selectBlocks.sql",
        "Failed to download blocks SQL file"},
       "Auto-update disabled but no local SQL file found: selectBlocks.sql",
       FailureKind::local_file},
      {"empty main query",
       [](Config&) { write_file(served() / "main.sql", ""); },
       {"Failed to read SQL files"},
       "An export query file is empty",
       FailureKind::bad_input},
      {"main query not UTF-8",
       [](Config&) { write_file(served() / "main.sql", "SELECT '\xFF'"); },
       {"Failed to read SQL files"},
       "Failed to read SQL file select.sql: 'utf-8' codec can't decode byte 0xff",
       FailureKind::local_file},
      {"no hotel key",
       [](Config& c) { c.set("hotel_key", ""); },
       {"Hotel key not found in settings.ini", "Failed to get hotel key"},
       "Hotel key not found in settings.ini",
       FailureKind::bad_input},
  };
  for (const Case& c : cases) {
    // The order of these steps matters. SetUp undoes the case before, the removals take away
    // copies that would satisfy a fetch, and arrange comes last because it may change settings,
    // served files or the local copy that the earlier steps would overwrite or delete.
    SetUp();
    std::filesystem::remove("select.sql");
    std::filesystem::remove("selectBlocks.sql");
    fresh_log();
    c.arrange(*config);
    Result<ExportFiles> result = run_export_only(environment());
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.reason().starts_with(c.reason_start)) << c.what << ": " << result.reason();
    EXPECT_EQ(result.kind(), c.kind) << c.what;
    for (const auto& line : c.errors) EXPECT_TRUE(error(line)) << c.what << ": " << line;
    // The bad input is found before any query runs, so not even an empty CSV file may appear.
    EXPECT_FALSE(std::filesystem::exists("HOTEL123.csv")) << c.what;
    EXPECT_FALSE(std::filesystem::exists("BLOCKS-HOTEL123.csv")) << c.what;
    // Applies only to the case where the main file could not be had, told by its log line.
    if (error("Failed to download main SQL file")) {
      EXPECT_FALSE(info("Downloading SQL file from: " + query_url("/files/blocks.sql")))
          << "the blocks file is not fetched after the main one failed";
    }
  }
}

TEST_F(ExportMailerTest, AQueryThatFailsOrWouldChangeDataFailsItsStepAndNoMailGoesOut) {
  // 1500 rows, the last 500 failing inside the database after the first batch arrived.
  const std::string failing_midway =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "SELECT CASE WHEN i <= 1000 THEN 'row' || i ELSE abs(-9223372036854775807 - 1) END FROM n";
  struct Case {
    const char* what;
    std::string main_query;
  };
  const Case cases[] = {
      {"fails part-way", failing_midway},
      {"deletes", "DELETE FROM pms_rates"},
      {"two statements", "SELECT 1 FROM dual; DELETE FROM pms_rates"},
  };
  for (const Case& c : cases) {
    fresh_log();
    // The query travels the normal way, through the download, so the local copy is replaced for
    // each case.
    write_file(served() / "main.sql", c.main_query);
    std::size_t before = smtp->messages().size();
    ExportMailer mailer(environment());
    EXPECT_FALSE(mailer.run_export_mailer()) << c.what;
    mailer.cleanup();
    EXPECT_TRUE(
        log().contains_prefix("ERROR", "[EXPORT] Error executing query to CSV HOTEL123.csv: "))
        << c.what;
    EXPECT_TRUE(error("MAIN export failed")) << c.what;
    // The blocks export runs although the main one failed, yet one failed half is enough to hold
    // back both mails.
    EXPECT_TRUE(info("BLOCKS export completed successfully")) << c.what;
    EXPECT_TRUE(error("Export process partially failed")) << c.what;
    EXPECT_TRUE(error("Export process failed, skipping email sending")) << c.what;
    EXPECT_EQ(smtp->messages().size(), before) << c.what;
    // SetUp made two rates; finding both proves that neither DELETE took effect, not even the one
    // behind a valid SELECT.
    EXPECT_EQ(test::RawSqlite("pms.db").scalar_text("SELECT count(*) FROM pms_rates"), "2")
        << c.what;
  }
  // The server still offers the last case's two statements, so this run fails in the same way and
  // shows the reason and kind that the caller receives.
  fresh_log();
  Result<ExportFiles> partial = run_export_only(environment());
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.reason().starts_with("Error executing query to CSV HOTEL123.csv: "))
      << partial.reason();
  EXPECT_EQ(partial.kind(), FailureKind::refused) << "the database refused the statement";
  EXPECT_TRUE(info("BLOCKS export completed successfully")) << "the other file was written";
}

TEST_F(ExportMailerTest, EncodingFaultsFailTheStepWithTheReason) {
  config->set("file_encoding", "nope");
  Result<ExportFiles> unknown = run_export_only(environment());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.kind(), FailureKind::bad_input);
  EXPECT_EQ(unknown.reason(), "Error executing query to CSV HOTEL123.csv: unknown encoding: nope");
  // Both files are tried, so the same fault is logged once for each.
  EXPECT_TRUE(error("Error executing query to CSV HOTEL123.csv: unknown encoding: nope"));
  EXPECT_TRUE(error("Error executing query to CSV BLOCKS-HOTEL123.csv: unknown encoding: nope"));

  config->set("file_encoding", "cp1251");
  // The new rate sorts last. Its date and semicolon fill positions 0 to 10, which puts the
  // character that cp1251 lacks at 11.
  test::RawSqlite("pms.db").exec("INSERT INTO pms_rates VALUES ('2026-03-03', '中', 'BAR', 1, 1)");
  Result<ExportFiles> unencodable = run_export_only(environment());
  ASSERT_FALSE(unencodable);
  EXPECT_EQ(unencodable.kind(), FailureKind::bad_input);
  EXPECT_TRUE(
      error("Error executing query to CSV HOTEL123.csv: 'cp1251' codec can't encode "
            "character U+4E2D in position 11"));
  EXPECT_EQ(read_file("HOTEL123.csv"),
            "2026-03-01;\xCB\xFE\xEA\xF1;100.0\r\n2026-03-02;SGL;90.5\r\n")
      << "the rows before the culprit stay";

  // The same rows fit into UTF-8, so the run succeeds and replaces the partial file.
  config->set("file_encoding", "utf_8");
  EXPECT_TRUE(run_export_only(environment()));
  EXPECT_TRUE(read_file("HOTEL123.csv").starts_with("2026-03-01;Люкс;100.0\r\n"));
}

// The zip's one entry: its name, content and modification time.
struct ZipEntry {
  std::string name;
  std::string content;
  std::time_t mtime = 0;
};

// Expects an archive with exactly one deflated entry and reads it whole. The size in the entry's
// data is the unpacked length, so a buffer of that size takes the content in one read.
ZipEntry read_only_entry(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
  zip_stat_t stat;
  zip_stat_index(archive, 0, 0, &stat);
  // The name is copied into a string because the archive owns the original and is closed below.
  ZipEntry entry{stat.name, std::string(stat.size, '\0'), stat.mtime};
  EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
  zip_file_t* file = zip_fopen_index(archive, 0, 0);
  zip_fread(file, entry.content.data(), stat.size);
  zip_fclose(file);
  zip_close(archive);
  return entry;
}

TEST_F(ExportMailerTest, FilesAboveTwentyMebibytesAreZippedMailedAndTheZipsRemoved) {
  config->set("compress_attachments", "1");
  // Exactly 20 * 1048576 = 20971520 bytes is still within the limit; the blocks file has one byte
  // more and is zipped. Both sizes print as 20.00MB.
  std::string limit(20 * 1048576, 'a');
  write_file("HOTEL123.csv", limit);
  write_file("BLOCKS-HOTEL123.csv", limit + "b");
  ExportEnvironment listing = environment();
  // The list is shared with the mailer, so the test can see at the end which zips are still on it.
  listing.temporary_files = std::make_shared<TemporaryFiles>();
  ExportMailer mailer(listing);
  EXPECT_EQ(mailer.compress_file_if_needed("HOTEL123.csv"), "HOTEL123.csv");
  EXPECT_TRUE(info("File size 20.00MB is within limit, no compression needed"));
  EXPECT_FALSE(std::filesystem::exists("HOTEL123.csv.zip"));

  EXPECT_EQ(mailer.compress_file_if_needed("BLOCKS-HOTEL123.csv"), "BLOCKS-HOTEL123.csv.zip");
  EXPECT_TRUE(info("File size 20.00MB exceeds limit, compressing..."));
  // A long run of one letter shrinks to a tiny fraction, so the size starts with 0.0 whatever the
  // exact figure.
  EXPECT_TRUE(log().contains_prefix("INFO", "[EXPORT] File compressed to 0.0"));
  ZipEntry entry = read_only_entry("BLOCKS-HOTEL123.csv.zip");
  EXPECT_EQ(entry.name, "BLOCKS-HOTEL123.csv");
  // A plain comparison keeps a mismatch from printing twenty mebibytes of text.
  EXPECT_TRUE(entry.content == limit + "b");
  // File times use their own clock and have to be converted before they compare with the zip's
  // calendar time.
  auto written = std::chrono::system_clock::to_time_t(
      std::chrono::file_clock::to_sys(std::filesystem::last_write_time("BLOCKS-HOTEL123.csv")));
  EXPECT_LE(std::abs(entry.mtime - written), 2) << "dated with the file (DOS time: 2 s steps)";

  std::size_t before = smtp->messages().size();
  // The names given are those of the CSV files; the zipping is decided again inside, and the zip
  // is removed once the mails are out.
  EXPECT_TRUE(mailer.send_emails("HOTEL123.csv", "BLOCKS-HOTEL123.csv", "HOTEL123"));
  auto messages = smtp->messages();
  ASSERT_EQ(messages.size(), before + 2);
  EXPECT_NE(messages[before + 1].find("filename= BLOCKS-HOTEL123.csv.zip\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("BLOCKS-HOTEL123.csv.zip"));
  EXPECT_TRUE(info("Cleaned up compressed file: BLOCKS-HOTEL123.csv.zip"));
  EXPECT_TRUE(std::filesystem::exists("BLOCKS-HOTEL123.csv")) << "the export file stays";
  // Nothing is left to remove: a zip the run deleted itself must also leave the list.
  EXPECT_TRUE(listing.temporary_files->remove_all().empty()) << "the run removed its own zip";
}

TEST_F(ExportMailerTest, AZipOfARunAbandonedAtTheEndIsRemovedByItsTask) {
  config->set("compress_attachments", "1");
  // One byte above the limit, so a zip is made.
  write_file("BLOCKS-HOTEL123.csv", std::string(20 * 1048576 + 1, 'a'));
  ExportEnvironment listing = environment();
  listing.temporary_files = std::make_shared<TemporaryFiles>();
  ExportMailer mailer(listing);
  ASSERT_EQ(mailer.compress_file_if_needed("BLOCKS-HOTEL123.csv"), "BLOCKS-HOTEL123.csv.zip");

  // The task and the mailer hold the same list of temporary files, which is how the task knows of
  // a zip it did not make itself.
  ExportMailerTask task(listing, log().logger("VELTRIN"));
  task.abandon();  // the program ends before the mails went out
  EXPECT_FALSE(std::filesystem::exists("BLOCKS-HOTEL123.csv.zip"));
  // Only the zip is temporary; the export file has to survive.
  EXPECT_TRUE(std::filesystem::exists("BLOCKS-HOTEL123.csv"));
  EXPECT_TRUE(log().contains(
      "WARNING", "[VELTRIN] Removed BLOCKS-HOTEL123.csv.zip, made by the abandoned ExportMailer"));
}

// A mail server that is down when the report is due: the run ends waiting,
// its mails kept; the next export of the same files replaces them, so the
// recipient never gets the older report after the newer one.
TEST_F(ExportMailerTest, MailsTheServerCannotTakeNowWaitAndANewerExportReplacesThem) {
  MailEnvironment mail = environment().mail;
  mail.settings = config;
  mail.logger = log().logger("EXPORT");
  Outbox outbox(OutboxEnvironment{"outbox", mail});
  std::vector<std::pair<RunChange, RunRef>> told;
  outbox.set_run_listener([&told](const RunRef& run, RunChange change, const std::string&) {
    told.emplace_back(change, run);
  });
  outbox.open();
  ExportEnvironment with_outbox = environment();
  with_outbox.outbox = &outbox;

  config->set("port", std::to_string(test::unused_port()));
  ExportMailerTask task(with_outbox, log().logger("VELTRIN"));
  task.mark_started();
  Result<void> run = task.execute();
  ASSERT_TRUE(run) << run.reason();
  task.mark_completed(true, std::nullopt, task.result());  // as the queue does
  TaskRunRecord record = task_run_record(task, TaskEnd::finished);
  EXPECT_EQ(record.outcome, kRunWaiting);
  EXPECT_TRUE(record.reason.starts_with("waiting to be sent again (attempt 2 of 5): "))
      << record.reason;
  EXPECT_EQ(task.figures(), nlohmann::ordered_json::parse(R"({"files_written": 2, "rows_written": 3,
                                              "mails_sent": 0, "mails_waiting": 2})"));
  EXPECT_EQ(outbox.waiting(), 2u);
  EXPECT_FALSE(info("ExportMailer process completed successfully"));

  config->set("port", std::to_string(smtp->port()));
  std::size_t before = smtp->messages().size();
  ExportMailerTask newer(with_outbox, log().logger("VELTRIN"));
  newer.mark_started();
  ASSERT_TRUE(newer.execute());
  EXPECT_EQ(smtp->messages().size(), before + 2) << "the newer report only";
  EXPECT_EQ(outbox.waiting(), 0u);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().first, RunChange::replaced);
  EXPECT_EQ(told.back().second.started_at, *record.started_at);
}

TEST_F(ExportMailerTest, AFailedMainMailStillSendsTheBlocksMailAndFailsTheRun) {
  // The server answers 554 to the main mail with this subject, while the blocks mail with its
  // BLOCKS- prefix is accepted.
  config->set("hotel_key", "REFUSE");
  std::size_t before = smtp->messages().size();
  ExportMailer mailer(environment());
  Result<void> run = mailer.run_export_mailer();
  ASSERT_FALSE(run);
  // The run returns the main mail's refusal even though the later mail succeeded.
  EXPECT_TRUE(run.reason().starts_with("SMTP error occurred: 554")) << run.reason();
  EXPECT_TRUE(error("Failed to send main export email"));
  EXPECT_TRUE(info("Blocks export email sent successfully"));
  EXPECT_TRUE(error("Email sending failed, but CSV files were generated"));
  EXPECT_TRUE(log().contains_prefix("ERROR", "[EXPORT] SMTP error occurred: 554"));
  EXPECT_EQ(smtp->messages().size(), before + 1);
  EXPECT_TRUE(std::filesystem::exists("REFUSE.csv"));
  EXPECT_EQ(mailer.figures().files_written, 2);
  // Two rows from the main query and one from the blocks query.
  EXPECT_EQ(mailer.figures().rows_written, 3);
  EXPECT_EQ(mailer.figures().mails_sent, 1);
}

// The run journal and the window get the mail server's answer, while the
// task's error message stays the general one.
TEST_F(ExportMailerTest, AFailedTaskKeepsTheReasonAndTheFiguresOfItsRun) {
  // Only the login fails, after both files are written, so the figures show finished files and no
  // mails.
  config->set("pwd", "wrong-password");
  ExportMailerTask task(environment(), log().logger("VELTRIN"));
  task.mark_started();
  Result<void> run = task.execute();
  ASSERT_FALSE(run);
  // The task takes kind and reason from the failure passed here, so this has to come before they
  // are read.
  task.mark_failed(run.failure());
  EXPECT_EQ(task.failure_kind(), FailureKind::refused);
  EXPECT_EQ(task.error_message(), "ExportMailer process failed");
  EXPECT_TRUE(task.failure_reason().starts_with("SMTP authentication failed: 535"))
      << task.failure_reason();
  // No count of unconfirmed mails is expected here; that key appears in the figures only when
  // there is something to count.
  EXPECT_EQ(task.figures(), nlohmann::ordered_json::parse(
                                R"({"files_written": 2, "rows_written": 3, "mails_sent": 0})"));
}

// Mails the server kept but never confirmed reach the run journal and the
// window as possibly sent, never as plainly not sent.
TEST_F(ExportMailerTest, MailsLeftUnconfirmedReachTheTaskRunAsMaybeSent) {
  config->set("sendto", "unconfirmed@example.test");
  ExportEnvironment hasty = environment();
  // The shorter wait keeps the test quick and appears in the reason as 2000 ms.
  hasty.mail.read_timeout = 2s;
  ExportMailerTask task(hasty, log().logger("VELTRIN"));
  task.mark_started();
  Result<void> run = task.execute();
  ASSERT_FALSE(run);
  task.mark_failed(run.failure());
  EXPECT_EQ(task.failure_kind(), FailureKind::timed_out);
  EXPECT_EQ(task.failure_reason(),
            "Email may have been sent, the server did not confirm it: no reply from the server for "
            "2000 ms after the end of the message");
  EXPECT_EQ(task.figures(), nlohmann::ordered_json::parse(R"({"files_written": 2, "rows_written": 3,
                                              "mails_sent": 0, "mails_unconfirmed": 2})"));
}

TEST_F(ExportMailerTest, EachFailureReachesTheRunWithItsKindAndItsPeersWords) {
  // A port nobody listens on gives a refused connection instead of an HTTP error.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/x.sql";
  struct Case {
    const char* what;
    std::function<void(Config&)> arrange;
    std::string reason_start;
    FailureKind kind;
  };
  const Case cases[] = {
      {"the mail server refuses the login", [](Config& c) { c.set("pwd", "wrong-password"); },
       "SMTP authentication failed: 535", FailureKind::refused},
      {"the mail server refuses the message", [](Config& c) { c.set("hotel_key", "REFUSE"); },
       "SMTP error occurred: 554", FailureKind::refused},
      {"the query server cannot be reached",
       [&](Config& c) {
         // The cases before have downloaded this file, and with a copy present the run would fall
         // back to it instead of failing.
         std::filesystem::remove("select.sql");
         c.set("url", nowhere);
       },
       "Failed to download SQL file from " + nowhere + ": ", FailureKind::unreachable},
      {"the database refuses the login",
       [](Config& c) { c.set("oracleconnectstring", "veltrin/Not-Demo-Pw@sandbox:pms.db"); },
       "Failed to connect to Oracle database: ORA-01017: invalid username/password; logon denied",
       FailureKind::refused},
  };
  for (const Case& c : cases) {
    // Puts back the settings that the case before changed; the new log and the environment built
    // below then belong to this case alone.
    SetUp();
    fresh_log();
    c.arrange(*config);
    ExportMailer mailer(environment());
    Result<void> run = mailer.run_export_mailer();
    mailer.cleanup();
    ASSERT_FALSE(run) << c.what;
    EXPECT_TRUE(run.reason().starts_with(c.reason_start)) << c.what << ": " << run.reason();
    EXPECT_EQ(run.kind(), c.kind) << c.what;
    // The connect string holds this password, and the reason is passed on to the user, so it must
    // not repeat it.
    EXPECT_EQ(run.reason().find("Not-Demo-Pw"), std::string::npos) << c.what;
  }
}

// A query the server cannot give runs from its stored copy; the run still
// succeeds and its record says which download failed and that the copy was used.
TEST_F(ExportMailerTest, AQueryNotDownloadedRunsFromTheStoredOneAndTheRunSaysSo) {
  const std::string missing = query_url("/files/missing.sql");
  const std::string warning =
      "the query could not be downloaded: HTTP status 404 for url: " + missing +
      "; the stored one was used";
  struct Case {
    const char* what;
    std::string url, block_url;
    bool stored_copies;
    std::string outcome;
    std::string reason;  // the record's; for a failure its start
  };
  const Case cases[] = {
      {"both downloaded", query_url("/files/main.sql"), query_url("/files/blocks.sql"), true,
       "succeeded", ""},
      {"the main query answers 404", missing, query_url("/files/blocks.sql"), true, "succeeded",
       "succeeded with a warning: " + warning},
      {"both answer 404", missing, missing, true, "succeeded",
       "succeeded with a warning: " + warning + "; " + warning},
      {"404 and nothing stored", missing, query_url("/files/blocks.sql"), false, "failed",
       "Failed to download SQL file from " + missing + ": HTTP status 404"},
  };
  for (const Case& c : cases) {
    SetUp();
    fresh_log();
    std::filesystem::remove("select.sql");
    std::filesystem::remove("selectBlocks.sql");
    if (c.stored_copies) {
      write_file("select.sql", "SELECT 'stored ' || category FROM pms_rates ORDER BY rate_date");
      write_file("selectBlocks.sql", kBlocksQuery);
    }
    config->set("url", c.url);
    config->set("block-url", c.block_url);
    std::size_t mails_before = smtp->messages().size();
    TaskQueue queue(log().logger("QUEUE"), 5s);
    std::optional<TaskRunRecord> record;
    queue.add_finished_listener(
        [&record](const Task& task, TaskEnd end) { record = task_run_record(task, end); });
    queue.enqueue(std::make_shared<ExportMailerTask>(environment(), log().logger("VELTRIN")));
    queue.start();
    ASSERT_TRUE(queue.wait_idle(60s)) << c.what;
    ASSERT_TRUE(queue.shut_down()) << c.what;
    ASSERT_TRUE(record) << c.what;
    EXPECT_EQ(record->outcome, c.outcome) << c.what;
    if (c.outcome == "succeeded") {
      EXPECT_EQ(record->reason, c.reason) << c.what;
      EXPECT_EQ(smtp->messages().size(), mails_before + 2) << c.what;
    } else {
      EXPECT_TRUE(record->reason.starts_with(c.reason)) << c.what << ": " << record->reason;
      EXPECT_EQ(smtp->messages().size(), mails_before) << c.what;
    }
    if (c.url == missing && c.stored_copies) {
      EXPECT_EQ(read_file("HOTEL123.csv"), "stored \xCB\xFE\xEA\xF1\r\nstored SGL\r\n") << c.what;
      EXPECT_TRUE(log().contains("WARNING", "[VELTRIN] ExportMailer task " + c.reason)) << c.what;
      EXPECT_TRUE(log().contains("WARNING", "[EXPORT] ExportMailer task " + c.reason)) << c.what;
    }
  }
}

TEST_F(ExportMailerTest, MailSettingsSavedDuringTheRunApplyToTheMails) {
  ExportMailer mailer(environment());
  Result<ExportFiles> result = mailer.run_export();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->main_file, "HOTEL123.csv");
  EXPECT_EQ(result->blocks_file, "BLOCKS-HOTEL123.csv");
  EXPECT_EQ(result->hotel_key, "HOTEL123");
  // A second settings object writes to the same file, as another part of the program would while
  // the run is under way. The mailer was built earlier and must still pick up the new recipient.
  Config("settings.ini").set("sendto", "changed@example.test");
  EXPECT_TRUE(mailer.send_emails(result->main_file, result->blocks_file, result->hotel_key));
  // The last envelope is that of the blocks mail, the second of the two.
  EXPECT_EQ(nlohmann::json::parse(smtp->envelopes().back())["to"],
            nlohmann::json({"changed@example.test"}));
}

}  // namespace
}  // namespace veltrin
