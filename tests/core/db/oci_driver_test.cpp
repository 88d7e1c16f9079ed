// The Oracle client driver, run against the fake client library built beside
// the tests: loading, sessions, binds, described array fetch, CLOB reads,
// errors, and every handle freed on every path.

#include "core/db/oci/oci_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/db/driver/connect_string.h"
#include "core/db/oci/oci_api.h"
#include "core/db/open_connection.h"
#include "core/db/oracle.h"
#include "core/db/sandbox_test_support.h"
#include "support/fake_oci_client.h"
#include "support/log_capture.h"
#include "support/sandbox_seed.h"
#include "support/temp_folder.h"
#include "util/environment.h"

namespace veltrin::db {
namespace {

using test::error_of;
using test::kSandbox;
using test::query;
using test::scalar;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Controls = veltrin::test::FakeOciControls;

std::unique_ptr<Connection> open(const std::string& connect_string = kSandbox) {
  return veltrin::test::open_fake_oci_connection(connect_string);
}

// Gives each test a working folder of its own, a sandbox database with the numbers 1 to 2500, and
// a check that the driver gave back its client handles.
class OciDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open_connection(kSandbox)->close();  // creates the sandbox file with its owner
    // The recursive part adds rows while n is below 2500, so the last one is 2500. Tests rely on
    // that count, for example to get arrays of 1000, 1000 and 500.
    veltrin::test::seed_sandbox(
        "pms.db",
        "CREATE TABLE numbers(n INTEGER PRIMARY KEY);"
        "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 2500) "
        "INSERT INTO numbers SELECT n FROM s;");
    // The count is a baseline rather than an assumed zero. TearDown compares against it, so
    // connections and cursors must be locals of the test body, destroyed before TearDown runs.
    handles_before_ = Controls::live_handles();
  }

  // Every scenario ends with the client holding no handle of ours.
  void TearDown() override { EXPECT_EQ(Controls::live_handles(), handles_before_); }

  veltrin::test::TempWorkingFolder folder_;
  int handles_before_ = 0;
};

TEST_F(OciDriverTest, ValuesOfEveryKindAndTheirNullsArriveAsTheirOwnTypes) {
  auto connection = open();
  std::vector<Row> rows =
      query(*connection,
            "SELECT n, n * 1.5, 'день ' || n, -n / 2.0 FROM numbers WHERE n <= 2 "
            "UNION ALL SELECT NULL, NULL, NULL, NULL FROM DUAL");
  // For n = 2 the expressions give 3.0 and -1.0, which arrive as the integers 3 and -1, while 1.5
  // and -0.5 from the row before stay doubles in the same columns.
  const std::vector<Row> expected = {
      {std::int64_t{1}, 1.5, std::string("день 1"), -0.5},
      {std::int64_t{2}, std::int64_t{3}, std::string("день 2"), std::int64_t{-1}},
      {std::monostate(), std::monostate(), std::monostate(), std::monostate()}};
  EXPECT_EQ(rows, expected) << "a whole number arrives as an integer, whatever the column";

  struct Case {
    Value bound;
    Value expected;
  };
  // The integer is -(2^53 + 1), which a double cannot hold exactly, so it survives only if it
  // never passes through one. The hotel sign takes four bytes in UTF-8.
  const std::vector<Case> cases = {
      {std::int64_t{-9007199254740993}, std::int64_t{-9007199254740993}},
      {2.25, 2.25},
      {std::string("Гранд отель 🏨"), std::string("Гранд отель 🏨")},
      {std::monostate(), std::monostate()},
      {std::string(), std::monostate()},  // Oracle's empty text is NULL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bound));
    EXPECT_EQ(scalar(*connection, "SELECT :1 FROM DUAL", {c.bound}), c.expected);
  }
  // NaN has no counterpart among the numbers bound above, so it must be refused with an error and
  // not arrive as NULL or some other value.
  EXPECT_EQ(error_of([&] { scalar(*connection, "SELECT :1 FROM DUAL", {std::nan("")}); }),
            "ORA-01722: invalid number");
}

TEST_F(OciDriverTest, TextStaysUtf8AndNumbersReadBackUnderAnyNlsLang) {
  std::optional<std::string> previous = environment::get_variable("NLS_LANG");
  // A Russian territory writes numbers with a decimal comma; its character set is not UTF-8.
  ASSERT_TRUE(environment::set_variable("NLS_LANG", "RUSSIAN_RUSSIA.CL8MSWIN1251"));
  {
    // The variable is set before the connection opens, and the inner block closes the connection
    // before the variable is changed again.
    auto connection = open();
    std::vector<Row> rows = query(*connection, "SELECT 'Цена', 1234.5, 7 FROM DUAL");
    EXPECT_EQ(rows, (std::vector<Row>{{std::string("Цена"), 1234.5, std::int64_t{7}}}));
  }
  environment::set_variable("NLS_LANG", previous.value_or("AMERICAN_AMERICA.AL32UTF8"));
}

TEST_F(OciDriverTest, QueriesAreFetchedInArraysOfTheCursorsSize) {
  auto connection = open();
  struct Case {
    int rows;
    std::vector<std::size_t> batches;
    int fetch_calls;  // the last call tells the end, with or without rows
  };
  // 1000 rows need two calls: the first array is full and does not show the end, so a second one
  // comes back empty. With 2500 rows the third call brings 500 rows and the end together, so three
  // are enough.
  for (const Case& c :
       {Case{0, {}, 1}, Case{1, {1}, 1}, Case{1000, {1000}, 2}, Case{2500, {1000, 1000, 500}, 3}}) {
    SCOPED_TRACE(c.rows);
    auto cursor = connection->cursor();
    cursor->set_arraysize(1000);
    cursor->execute("SELECT n FROM numbers WHERE n <= :1 ORDER BY n", {std::int64_t{c.rows}});
    // Taken after execute(), so only the calls made while reading rows are counted.
    int calls_before = Controls::fetch_calls();
    std::vector<std::size_t> batches;
    // Runs on across the batches, so a row lost or repeated where two arrays meet fails the
    // comparison.
    std::int64_t expected_n = 1;
    // The empty batch that ends the loop costs no call once the end is known: for 2500 rows
    // fetchmany() runs four times, but the client is asked three times.
    for (auto batch = cursor->fetchmany(); !batch.empty(); batch = cursor->fetchmany()) {
      batches.push_back(batch.size());
      for (const Row& row : batch) EXPECT_EQ(row.front(), Value(expected_n++));
    }
    EXPECT_EQ(batches, c.batches);
    EXPECT_EQ(Controls::fetch_calls() - calls_before, c.fetch_calls);
    EXPECT_FALSE(cursor->fetchone()) << "an exhausted query stays exhausted";
  }
}

TEST_F(OciDriverTest, AClobLargerThanOneReadArrivesWhole) {
  // Two-byte Cyrillic and four-byte characters (two UTF-16 units each) across read boundaries.
  std::string body;
  // The running number makes each piece different, so a lost or swapped piece shows. Its growing
  // length also shifts where the characters fall against the read boundaries.
  for (int i = 0; body.size() < 200000; ++i) body += "Цена " + std::to_string(i) + " 🏨; ";
  // The body holds no single quote, so it can be joined into the SQL text as it is.
  veltrin::test::seed_sandbox("pms.db",
                              "CREATE TABLE documents(id INTEGER, body TEXT);"
                              "INSERT INTO documents VALUES (1, '" +
                                  body + "'), (2, NULL), (3, 'short');");
  auto connection = open();
  int reads_before = Controls::lob_reads();
  std::vector<Row> rows = query(*connection, "SELECT body FROM documents ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  // EXPECT_TRUE on the comparison keeps a failure from printing some 200000 bytes twice, as
  // EXPECT_EQ would.
  EXPECT_TRUE(rows[0][0] == Value(body)) << "the long text differs";
  EXPECT_EQ(rows[1][0], Value());
  EXPECT_EQ(rows[2][0], Value(std::string("short")));
  // One read per document would make three at the most, so more than ten shows that the long text
  // came in pieces.
  EXPECT_GT(Controls::lob_reads() - reads_before, 10);
}

TEST_F(OciDriverTest, AValueLongerThanItsColumnIsAnErrorNotACutText) {
  veltrin::test::seed_sandbox(
      "pms.db",
      "CREATE TABLE notes(id INTEGER, note TEXT);"
      "INSERT INTO notes VALUES (1, 'short'), (2, printf('%.20000c', 'x'));");
  auto connection = open();
  auto cursor = connection->cursor();
  // The first note has 5 characters and the second 20000. With an array of one row the short note
  // is delivered before the long one is met, so the error belongs to the second fetch alone.
  cursor->set_arraysize(1);  // the column is described from the first row alone
  cursor->execute("SELECT note FROM notes ORDER BY id");
  EXPECT_EQ(cursor->fetchone(), Row{Value(std::string("short"))});
  EXPECT_THAT(error_of([&] { cursor->fetchone(); }),
              StartsWith("ORA-01406: fetched column value was truncated"));
}

TEST_F(OciDriverTest, FailuresCarryTheDatabasesMessageWithoutItsLineEnd) {
  struct Case {
    std::string connect_string;
    std::string sql;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"scott/wrong@sandbox:pms.db", "", "ORA-01017: invalid username/password; logon denied"},
      {"scott/tiger@PMS", "", "ORA-12154: TNS:could not resolve the connect identifier specified"},
      {kSandbox, "SELECT x FROM missing_table", "ORA-00942: table or view does not exist"},
      {kSandbox, "BEGIN m_vnputrate(TO_DATE(:1, 'yyyy-mm-dd'), 'DBL', 'BAR', 1, 1); END;",
       "ORA-01008: not all variables bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The steps from logon to fetch run inside one lambda, so a case passes whichever of them
    // raises the error. The logon cases leave the SQL empty because they should not get that far.
    std::string error = error_of([&] {
      auto connection = open(c.connect_string);
      auto cursor = connection->cursor();
      // No values are passed, which is what leaves :1 unbound in the last case.
      cursor->execute(c.sql);
      cursor->fetchone();
    });
    EXPECT_THAT(error, StartsWith(c.message));
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST_F(OciDriverTest, CloseRollsBackAndEveryHandleIsFreedWhateverIsLeftOpen) {
  {
    auto connection = open();
    // This rate is never committed. The count from a new connection further down must be 0, which
    // proves that close() undid it.
    test::put_rate(*connection, "2025-03-01", "DBL", "BAR", 100.0, 1);
    auto abandoned = connection->cursor();
    abandoned->execute("SELECT n FROM numbers");
    abandoned->fetchone();
    connection->close();  // before its cursor, which then refuses politely
    EXPECT_EQ(error_of([&] { abandoned->fetchone(); }), "ORA-03114: not connected to ORACLE");
    // A second close must do nothing and raise nothing.
    connection->close();
  }
  auto connection = open();
  EXPECT_EQ(test::count_rows(*connection, "pms_rates"), 0) << "uncommitted work is undone";
  auto outliving = connection->cursor();
  outliving->execute("SELECT n FROM numbers");
  // The cursor is still open on a query here. It must answer with the "not connected" error
  // instead of using handles that went with the connection, and TearDown checks that its own were
  // freed too.
  connection.reset();  // a cursor may outlive its connection
  EXPECT_THAT(error_of([&] { outliving->execute("SELECT 1 FROM DUAL"); }), StartsWith("ORA-03114"));
}

TEST_F(OciDriverTest, AReadOnlyQueryMayOnlyReadAndLeavesTheConnectionWritable) {
  auto connection = open();
  auto cursor = connection->cursor();
  cursor->execute_read_only("SELECT COUNT(*) FROM numbers");
  EXPECT_EQ(cursor->fetchone(), Row{Value(std::int64_t{2500})});
  // The same cursor is used again, so the refusal comes from the read-only call and not from a
  // closed or fresh cursor. The count of 2500 below confirms that nothing was deleted.
  EXPECT_THAT(error_of([&] { cursor->execute_read_only("DELETE FROM numbers"); }),
              StartsWith("ORA-01456"));
  cursor->close();
  // A write and a commit on the same connection show that the read-only state ended with the query
  // and did not stay behind.
  test::put_rate(*connection, "2025-03-01", "DBL", "BAR", 100.0, 1);
  connection->commit();
  EXPECT_EQ(test::count_rows(*connection, "numbers"), 2500);
  EXPECT_EQ(test::count_rows(*connection, "pms_rates"), 1);
}

TEST_F(OciDriverTest, ThreadsSharingOneConnectionTakeTurns) {
  auto connection = open();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&connection, &wrong, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread asks for numbers of its own: thread 2 reads 201 to 250, and the highest is
        // 350, well inside the table. As the ranges do not overlap, an answer meant for another
        // thread cannot pass as right.
        std::int64_t n = t * 100 + i + 1;
        if (scalar(*connection, "SELECT n FROM numbers WHERE n = :1", {n}) != Value(n)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(OciDriverTest, ADroppedConnectionEndsTheStreamAndTheNextCallReconnects) {
  veltrin::test::LogCapture log;
  OracleEnvironment environment;
  environment.settings = std::make_shared<veltrin::Config>("settings.ini");
  // The wrapper opens its connections through this function, so the reconnect after the drop
  // reaches the fake client as well.
  environment.open = veltrin::test::open_fake_oci_connection;
  OracleWrapper wrapper(kSandbox, environment);
  {
    QueryStream stream = wrapper.stream_query("SELECT n FROM numbers ORDER BY n");
    ASSERT_TRUE(stream.next());
    Controls::drop_connections();
    // next() also returns false at the normal end of the rows, so outcome() is needed to tell a
    // broken stream from a finished one.
    EXPECT_FALSE(stream.next());
    EXPECT_FALSE(stream.outcome().ok());
  }
  EXPECT_TRUE(log.contains_prefix(
      "ERROR",
      "[ORACLE] Oracle stream query failed: ORA-03113: end-of-file on communication channel"));
  Result<Value> count = wrapper.execute_scalar("SELECT COUNT(*) FROM numbers");
  ASSERT_TRUE(count.ok()) << count.reason();
  EXPECT_EQ(*count, Value(std::int64_t{2500}));
  // One message is from the first connection and one from the reconnect made by the scalar query.
  EXPECT_EQ(log.count_containing("Oracle connection established successfully"), 2);
  wrapper.disconnect();
}

// Loader tests need no seeded database and no count of handles, only a folder where library files
// can be missing or made up.
class OciLoaderTest : public ::testing::Test {
 protected:
  veltrin::test::TempFolder folder_;
};

TEST_F(OciLoaderTest, NoUsableClientIsExplainedWithWhatToInstall) {
#ifdef _WIN32
  // The system's own wording of a missing module differs between versions.
  const std::string missing_cause, system_library = "kernel32.dll";
#else
  const std::string missing_cause = "No such file", system_library = "libm.so.6";
#endif
  // The folder is new and empty, so this path is sure not to exist.
  std::filesystem::path missing = folder_.path() / "libclntsh.so";
  std::string error = error_of([&] { oci::load_oci_api({missing.string()}); });
  EXPECT_THAT(error, AllOf(StartsWith("Oracle client library not available: "),
                           HasSubstr(missing.string()), HasSubstr(missing_cause),
                           HasSubstr("64-bit Oracle Instant Client 19c or later")));

  // A library that is no Oracle client.
  std::string unrelated = error_of([&] { oci::load_oci_api({system_library}); });
  EXPECT_THAT(unrelated, HasSubstr(system_library + " does not export OCIEnvNlsCreate"));
}

TEST_F(OciLoaderTest, AClientOfTheWrongBitnessIsNamedAsSuch) {
  // The header of a 32-bit x86 shared object: enough for the loader to judge it.
  std::string header(512, '\0');
  // The literal is split after \x7f because a hex escape takes as many hex digits as follow, and
  // the E of ELF is one. The two parts make 1 + 6 = 7 bytes, the length being replaced.
  header.replace(0, 7,
                 "\x7f"
                 "ELF\x01\x01\x01");
  header[16] = 3;  // a shared object
  header[18] = 3;  // for i386
  header[20] = 1;
  std::filesystem::path wrong = folder_.path() / "libclntsh.so.19.1";
  veltrin::test::write_file(wrong, header);
  std::string error = error_of([&] {
    // The first path does not exist and the second has the wrong bitness. The loader tries both,
    // and its message must speak of the second.
    oci::load_oci_api({(folder_.path() / "libclntsh.so").string(), wrong.string()});
  });
  EXPECT_THAT(error, AllOf(HasSubstr(wrong.string()),
                           HasSubstr("built for another processor or bitness than this 64-bit "
                                     "program"),
                           HasSubstr("needs the 64-bit Oracle Instant Client")))
      << "a client of the wrong bitness is a better clue than a missing one";
}

TEST_F(OciLoaderTest, TheFakeClientLoadsThroughTheSameLoader) {
  // The first path is missing again, so the loader has to go on to the second, and `library_path`
  // must name the one that was loaded.
  std::shared_ptr<const oci::OciApi> api = oci::load_oci_api(
      {(folder_.path() / "libclntsh.so").string(), veltrin::test::fake_oci_path()});
  EXPECT_EQ(api->library_path, veltrin::test::fake_oci_path());
  // Running a query proves that the loaded functions work together, not only that their names were
  // found. The database path is given in full, inside the test's own folder.
  auto connection = open_oci_connection(
      parse_connect_string("scott/tiger@sandbox:" + (folder_.path() / "pms.db").string()), api);
  EXPECT_EQ(scalar(*connection, "SELECT 1 FROM DUAL"), Value(std::int64_t{1}));
}

}  // namespace
}  // namespace veltrin::db
