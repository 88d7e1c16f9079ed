/*
 * Runs one query at a time through ExportCsvWriter against a sandbox database and compares four
 * outcomes: the returned Result, the figures, the bytes on disk and the log. The fixture puts the
 * row that cp1251 cannot write last, so an encoding failure comes after two good rows and shows
 * what stays in the file. A single table drives the cases; each gets a new database wrapper and
 * new figures, while settings and log carry over from case to case.
 */
#include "features/export_csv_writer.h"

#include <gtest/gtest.h>

#include "core/db/open_connection.h"
#include "support/log_capture.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using test::read_file;

// The order decides which rows are written before the one that fails. In the last row the date and
// the semicolon take 11 characters, so the culprit stands at position 11, counted from zero.
constexpr const char* kQuery =
    "SELECT rate_date || ';' || category FROM pms_rates ORDER BY rate_date";

// A PMS sandbox made with the password "demo" holding two rates and one that
// cp1251 cannot write, on the last day.
class ExportCsvWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening the connection creates the database and its tables, which the raw inserts need.
    db::open_connection("veltrin/demo@sandbox:pms.db")->close();
    test::RawSqlite("pms.db").exec(
        "INSERT INTO pms_rates VALUES ('2026-03-01', 'Люкс', 'BAR', 1, 100),"
        " ('2026-03-02', 'SGL', 'BAR', 1, 90), ('2026-03-03', '中', 'BAR', 1, 80)");
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
  ComponentLogger logger = log.logger("EXPORT");
  std::shared_ptr<Config> config = std::make_shared<Config>("settings.ini");
};

TEST_F(ExportCsvWriterTest, RowsReachTheFileUntilTheFirstFailureWhoseKindIsKept) {
  const std::string first_two = "2026-03-01;\xCB\xFE\xEA\xF1\r\n2026-03-02;SGL\r\n";
  struct Case {
    const char* what;
    const char* password;
    const char* encoding;
    std::string sql;
    std::string file;
    std::optional<FailureKind> kind;  // absent: written
    std::string reason;
    std::optional<std::string> content;  // absent: no file made
    int files_written;
  };
  // A refused statement leaves an empty file, whereas an unknown encoding or a refused login
  // leaves none.
  const Case cases[] = {
      {"written", "demo", "utf_8", kQuery, "OUT.csv", std::nullopt, "",
       "2026-03-01;Люкс\r\n2026-03-02;SGL\r\n2026-03-03;中\r\n", 1},
      {"a character cp1251 lacks", "demo", "cp1251", kQuery, "OUT.csv", FailureKind::bad_input,
       "Error executing query to CSV OUT.csv: 'cp1251' codec can't encode character U+4E2D in "
       "position 11",
       first_two, 0},
      {"an unknown encoding", "demo", "nope", kQuery, "OUT.csv", FailureKind::bad_input,
       "Error executing query to CSV OUT.csv: unknown encoding: nope", std::nullopt, 0},
      {"a statement that would change data", "demo", "cp1251", "DELETE FROM pms_rates", "OUT.csv",
       FailureKind::refused, "Error executing query to CSV OUT.csv: ", "", 0},
      {"a folder that is not there", "demo", "cp1251", kQuery, "no/such/OUT.csv",
       FailureKind::local_file, "Error executing query to CSV no/such/OUT.csv: cannot create ",
       std::nullopt, 0},
      {"the database refuses the login", "Not-Demo-Pw", "cp1251", kQuery, "OUT.csv",
       FailureKind::refused,
       "Failed to connect to Oracle database: ORA-01017: invalid username/password; logon "
       "denied",
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // A file left by the case before would hide that this one made none.
    std::filesystem::remove("OUT.csv");
    config->set("oracleconnectstring", std::string("veltrin/") + c.password + "@sandbox:pms.db");
    config->set("file_encoding", c.encoding);
    OracleEnvironment database;
    database.settings = config;
    database.logger = log.logger("ORACLE");
    auto wrapper = create_oracle_wrapper(database);
    ExportFigures figures;
    Result<void> written = ExportCsvWriter(*wrapper, config, logger).write(c.sql, c.file, figures);
    wrapper->disconnect();
    EXPECT_EQ(figures.files_written, c.files_written) << c.what;
    EXPECT_EQ(std::filesystem::exists(c.file), c.content.has_value()) << c.what;
    if (c.content) {
      EXPECT_EQ(read_file(c.file), *c.content) << c.what;
    }
    if (!c.kind) {
      EXPECT_TRUE(written) << c.what << ": " << written.reason();
      EXPECT_EQ(figures.rows_written, 3);
      EXPECT_TRUE(log.contains("INFO", "[EXPORT] CSV file created successfully: OUT.csv"));
      continue;
    }
    // Kind and reason are read only from a failure, so an unexpected success ends the test here.
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.kind(), *c.kind) << c.what << ": " << written.reason();
    EXPECT_TRUE(written.reason().starts_with(c.reason)) << c.what << ": " << written.reason();
    EXPECT_EQ(written.reason().find(c.password), std::string::npos) << c.what;
  }
  // The log spans the whole table; the refused login at its end leaves this line.
  EXPECT_TRUE(log.contains("ERROR", "[EXPORT] Failed to connect to Oracle database"));
}

}  // namespace
}  // namespace veltrin
