// The sandbox driver's connection, cursor and transaction behaviour, through
// open_connection over real SQLite files in a temporary working folder.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "core/db/driver/driver.h"
#include "core/db/sandbox_test_support.h"
#include "support/file_mode.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"
#include "util/key_derivation.h"

namespace veltrin::db {
namespace {

using test::connect;
using test::count_rows;
using test::error_of;
using test::execute;
using test::query;
using test::scalar;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using veltrin::test::RawSqlite;

// Each test gets its own working folder, so the relative name pms.db means a new file every time
// and no test sees the rows of another.
class SandboxDriverTest : public ::testing::Test {
 protected:
  veltrin::test::TempWorkingFolder folder_;
};

// Pads to two digits, so 5 gives 2025-02-05. The caller stays within 1 to 28, which are all real
// days of that month.
std::string fmt_day(int day) { return fmt::format("2025-02-{:02}", day); }

// A raw SQLite look at the file, beside the driver.
std::string raw_scalar(const std::string& file, const std::string& sql) {
  // Opened read-only so that looking at the file cannot change what the test is about to check.
  return RawSqlite(file, RawSqlite::Mode::ReadOnly).scalar_text(sql);
}

// Runs `sql` on the file with raw SQLite, beside the driver.
void raw_exec(const std::string& file, const std::string& sql) { RawSqlite(file).exec(sql); }

// Whether `text` is among the bytes the file keeps on disk: the database and,
// when present, its WAL.
bool file_holds(const std::string& file, const std::string& text) {
  // Committed rows stay in the WAL until a checkpoint moves them into the database file, so a
  // search of the main file alone could miss text that is already on disk.
  std::string bytes = veltrin::test::read_file(file);
  if (std::filesystem::exists(file + "-wal")) bytes += veltrin::test::read_file(file + "-wal");
  return bytes.find(text) != std::string::npos;
}

// Turns each pair of hex digits into one byte, so "4F6B" gives the two bytes 0x4F and 0x6B. A
// single digit left over at the end is dropped.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Computes the hash apart from the driver's login path, for comparison with the stored one. The
// digits are upper case because SQLite's hex() writes them so, and the two texts are compared as
// they are.
std::string pbkdf2_sha256_hex(const std::string& password, const std::string& salt,
                              int iterations) {
  unsigned char out[32];
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns a string.
  EXPECT_TRUE(crypto::pbkdf2_sha256(password, salt, static_cast<std::uint32_t>(iterations), out,
                                    sizeof out));
  std::string hex;
  for (unsigned char byte : out) hex += fmt::format("{:02X}", byte);
  return hex;
}

TEST_F(SandboxDriverTest, FirstConnectionCreatesTheFileAndMakesTheUserItsOwner) {
  connect("scott/tiger@sandbox:pms.db")->close();

  ASSERT_TRUE(std::filesystem::exists("pms.db"));
  EXPECT_EQ(raw_scalar("pms.db", "SELECT username FROM sandbox_owner"), "SCOTT");
  // WAL mode is recorded in the database file itself, which is why a separate raw connection can
  // see what the driver chose.
  EXPECT_EQ(raw_scalar("pms.db", "PRAGMA journal_mode"), "wal");
  EXPECT_NO_THROW(connect("SCOTT/tiger@sandbox:pms.db"));  // user names ignore case
  EXPECT_EQ(scalar(*connect(), "SELECT USER FROM DUAL"), Value("SCOTT"));
}

// The file keeps the owner's password hash: no other local user may read it,
// nor the WAL and shared memory files beside it.
TEST_F(SandboxDriverTest, NewFileAndItsSideFilesAreReadableByTheOwnerOnly) {
  if (!veltrin::test::has_permission_bits()) GTEST_SKIP() << veltrin::test::kNoPermissionBitsReason;
  // With mask 022 a file created with the usual 0666 would end up as 644, so finding 600 shows
  // that the driver narrows the mode itself. The mask has to be set before connect(), which
  // creates the files.
  veltrin::test::ScopedUmask usual_mask(022);
  // Stays open during the checks: SQLite removes the -wal and -shm files when the last connection
  // closes.
  auto connection = connect();
  for (const char* name : {"pms.db", "pms.db-wal", "pms.db-shm"}) {
    ASSERT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_EQ(veltrin::test::octal_mode(name), "600") << name;
  }
}

// Writing on would go into a file nobody reads any more.
TEST_F(SandboxDriverTest, AConnectionWhoseFileWasDeletedOrReplacedIsGivenUp) {
  if (!veltrin::test::open_files_can_be_replaced())
    GTEST_SKIP() << veltrin::test::kOpenFilesStayReason;
  const std::string given_up =
      "ORA-03113: end-of-file on communication channel (the sandbox file 'pms.db' was deleted or "
      "replaced after it was opened)";
  // Closing the only connection moves the WAL into pms.db, so copying that one file gives a
  // complete database.
  connect()->close();
  std::filesystem::copy_file("pms.db", "copy.db");
  // The order matters. The first change leaves no pms.db, so the connect() of the second round
  // creates a new one, and the rename then puts the older copy in its place. The copy has to be
  // made before the loop for that reason.
  const std::function<void()> changes[] = {
      [] { std::filesystem::remove("pms.db"); },
      [] { std::filesystem::rename("copy.db", "pms.db"); },
  };
  for (const auto& change : changes) {
    auto connection = connect();
    // Shows that the connection worked before the change, so the error below can only come from
    // the change.
    EXPECT_EQ(scalar(*connection, "SELECT 1 FROM DUAL"), Value(std::int64_t{1}));
    change();
    EXPECT_EQ(error_of([&] { connection->cursor(); }), given_up);
    EXPECT_EQ(error_of([&] { connection->cursor(); }), given_up) << "for good";
    // Giving the connection up must not make close() throw, or callers could not clean up.
    EXPECT_NO_THROW(connection->close());
  }
}

// The password is compared with case, unlike the user name: TIGER is refused where tiger is right.
// A wrong user and a wrong password give the same message.
TEST_F(SandboxDriverTest, LaterConnectionsMustNameTheOwnerAndPassword) {
  connect("scott/tiger@sandbox:pms.db")->close();
  for (const char* refused :
       {"scott/wrong@sandbox:pms.db", "scott/TIGER@sandbox:pms.db", "adams/tiger@sandbox:pms.db"}) {
    EXPECT_EQ(error_of([&] { connect(refused); }),
              "ORA-01017: invalid username/password; logon denied")
        << refused;
  }
}

TEST_F(SandboxDriverTest, RefusesFilesItCannotUse) {
  // 4096 bytes of 'x' do not start with the SQLite header, so this file is no database at all,
  // while other.db is a valid one that lacks the sandbox's own tables. The two must be told apart
  // in the message.
  veltrin::test::write_file("garbage.db", std::string(4096, 'x'));
  RawSqlite("other.db", RawSqlite::Mode::Create).exec("CREATE TABLE invoices (id INTEGER)");

  struct Case {
    const char* connect_string;
    const char* code;
    const char* detail;
  } cases[] = {
      {"scott/tiger@sandbox:missing/pms.db", "ORA-12154",
       "'missing' of the sandbox file 'missing/pms.db' does not exist"},
      {"scott/tiger@sandbox:", "ORA-12154", "no sandbox file given"},
      {"scott/tiger@sandbox:garbage.db", "ORA-01034", "'garbage.db' is not a SQLite database"},
      {"scott/tiger@sandbox:other.db", "ORA-01034",
       "'other.db' is a SQLite database of another program"},
      {"scott/@sandbox:new.db", "ORA-01005", "null password"},
  };
  for (const Case& c : cases) {
    std::string error = error_of([&] { connect(c.connect_string); });
    EXPECT_THAT(error, StartsWith(c.code)) << c.connect_string;
    EXPECT_THAT(error, HasSubstr(c.detail)) << c.connect_string;
  }
  // A refused connection must leave nothing behind: no folder made for the missing path, no file
  // for the null password, and no sandbox tables added to the other program's database.
  EXPECT_FALSE(std::filesystem::exists("missing"));
  EXPECT_FALSE(std::filesystem::exists("new.db"));
  EXPECT_EQ(raw_scalar("other.db", "SELECT group_concat(name) FROM sqlite_schema"), "invoices");
}

// The password is long and unusual so that a match in the file's bytes could not be chance.
// Searching for HERON first shows that the search works, since finding nothing would otherwise
// prove little.
TEST_F(SandboxDriverTest, KeepsOnlyASaltedPbkdf2HashOfThePassword) {
  const std::string password = "Quill-Heron-7731";
  auto owner = connect("heron/" + password + "@sandbox:pms.db");

  // While the first connection is open the new rows live in the WAL.
  ASSERT_TRUE(std::filesystem::exists("pms.db-wal"));
  EXPECT_TRUE(file_holds("pms.db", "HERON"));  // the search does see stored text
  EXPECT_FALSE(file_holds("pms.db", password));
  // Closing the last connection moves the WAL into the main file, so the next two checks search
  // the rows in their final place.
  owner->close();
  owner.reset();
  EXPECT_TRUE(file_holds("pms.db", "HERON"));
  EXPECT_FALSE(file_holds("pms.db", password));

  EXPECT_EQ(
      raw_scalar("pms.db", "SELECT group_concat(name) FROM pragma_table_info('sandbox_owner')"),
      "username,salt,password_hash,iterations");
  // A 16-byte salt and a 32-byte hash, the output size of SHA-256, both stored as blobs and not as
  // text.
  EXPECT_EQ(raw_scalar("pms.db",
                       "SELECT typeof(salt) || length(salt) || typeof(password_hash) || "
                       "length(password_hash) FROM sandbox_owner"),
            "blob16blob32");
  // Salt and iteration count are read back from the file, so the check follows whatever count the
  // driver uses, as long as it is at least 10,000.
  std::string salt = from_hex(raw_scalar("pms.db", "SELECT hex(salt) FROM sandbox_owner"));
  int iterations = std::stoi(raw_scalar("pms.db", "SELECT iterations FROM sandbox_owner"));
  EXPECT_GE(iterations, 10'000);
  EXPECT_EQ(raw_scalar("pms.db", "SELECT hex(password_hash) FROM sandbox_owner"),
            pbkdf2_sha256_hex(password, salt, iterations));

  EXPECT_NO_THROW(connect("heron/" + password + "@sandbox:pms.db")->close());
  // Differs from the right password in its last digit only.
  EXPECT_EQ(error_of([&] { connect("heron/Quill-Heron-7732@sandbox:pms.db"); }),
            "ORA-01017: invalid username/password; logon denied");

  // The same password in another file gets another salt, so another hash.
  connect("heron/" + password + "@sandbox:second.db")->close();
  EXPECT_NE(raw_scalar("second.db", "SELECT hex(salt) FROM sandbox_owner"),
            raw_scalar("pms.db", "SELECT hex(salt) FROM sandbox_owner"));
  EXPECT_NE(raw_scalar("second.db", "SELECT hex(password_hash) FROM sandbox_owner"),
            raw_scalar("pms.db", "SELECT hex(password_hash) FROM sandbox_owner"));
}

TEST_F(SandboxDriverTest, RefusesTheRightPasswordOnceTheStoredHashIsAltered) {
  connect("scott/tiger@sandbox:pms.db")->close();
  const std::string refused = "ORA-01017: invalid username/password; logon denied";
  // Each change spoils one input of the comparison: one more iteration gives another hash,
  // zeroblob(32) keeps the right length with the wrong bytes, and 'short' is text of 5 characters
  // where a 16-byte blob belongs. All must end in the ordinary logon error.
  for (const char* change : {"UPDATE sandbox_owner SET iterations = iterations + 1",
                             "UPDATE sandbox_owner SET password_hash = zeroblob(32)",
                             "UPDATE sandbox_owner SET salt = 'short'"}) {
    // Keeps the good row aside. It is later copied back into the original table, because CREATE
    // TABLE AS does not carry over constraints. Dropping kept at the end lets the next round
    // create it again.
    raw_exec("pms.db", "CREATE TABLE kept AS SELECT * FROM sandbox_owner");
    raw_exec("pms.db", change);
    EXPECT_EQ(error_of([&] { connect(); }), refused) << change;
    raw_exec("pms.db",
             "DELETE FROM sandbox_owner; INSERT INTO sandbox_owner SELECT * FROM kept; "
             "DROP TABLE kept");
    // With the row restored the same login works, so the refusal came from the change and not from
    // damage left by an earlier round.
    EXPECT_EQ(error_of([&] { connect()->close(); }), "no error") << change;
  }
}

// db_ is initialised after the base class has built folder_, so its file lands in the temporary
// folder, and it is destroyed before that folder. Tests may open further connections to the same
// file with connect().
class SandboxConnectedTest : public SandboxDriverTest {
 protected:
  std::unique_ptr<Connection> db_ = connect();
};

TEST_F(SandboxConnectedTest, HotelQueryCutsTheNameAtTheFirstComma) {
  const std::string hotel_query =
      "select REGEXP_REPLACE(wuss_value, ',.*') hotelname from wuss where wuss_name = 'Hotelid'";
  // The driver creates wuss without rows, so the query finds nothing and raises no error.
  EXPECT_TRUE(query(*db_, hotel_query).empty());

  struct Case {
    Value stored;
    Value name;
  } cases[] = {
      {"Grand Hotel, Moscow", "Grand Hotel"},
      {"Grand Hotel", "Grand Hotel"},
      {"Гранд Отель, Москва, Россия", "Гранд Отель"},
      {"", Value()},  // Oracle reads an empty text as NULL
      {", Moscow", Value()},
      {Value(), Value()},
  };
  // Clearing the table first leaves exactly one row for scalar() to read. The pattern takes
  // everything from the first comma on: "Grand Hotel, Moscow" becomes "Grand Hotel", and ",
  // Moscow" becomes an empty text, which comes back as NULL.
  for (const Case& c : cases) {
    execute(*db_, "DELETE FROM wuss");
    execute(*db_, "INSERT INTO wuss (wuss_name, wuss_value) VALUES ('Hotelid', :1)", {c.stored});
    EXPECT_EQ(scalar(*db_, hotel_query), c.name);
  }
}

TEST_F(SandboxConnectedTest, RegexpReplaceWorksLikeOracles) {
  struct Case {
    const char* sql;
    Value expected;
  } cases[] = {
      {"SELECT REGEXP_REPLACE('a1b22c333', '[0-9]+', '#')", "a#b#c#"},
      {"SELECT REGEXP_REPLACE('John Smith', '(\\w+) (\\w+)', '\\2, \\1')", "Smith, John"},
      {"SELECT REGEXP_REPLACE('cost 5', '[0-9]', '$')", "cost $"},
      {"SELECT REGEXP_REPLACE('abc', NULL, 'x')", "abc"},
      {"SELECT REGEXP_REPLACE(NULL, 'a', 'x')", Value()},
      {"SELECT REGEXP_REPLACE('aaa', 'a')", Value()},
  };
  // \1 and \2 stand for groups while '$' is an ordinary character. A NULL pattern returns the
  // source unchanged, a NULL source gives NULL, and a missing replacement deletes the matches, so
  // 'aaa' without its 'a's is empty and therefore NULL.
  for (const Case& c : cases) EXPECT_EQ(scalar(*db_, c.sql), c.expected) << c.sql;
  EXPECT_THAT(error_of([&] { scalar(*db_, "SELECT REGEXP_REPLACE('abc', '(')"); }),
              StartsWith("ORA-12722"));
}

TEST_F(SandboxConnectedTest, AnswersQueriesOnDual) {
  EXPECT_EQ(scalar(*db_, "SELECT 1 FROM DUAL"), Value(std::int64_t{1}));
  EXPECT_EQ(scalar(*db_, "select dummy from dual"), Value("X"));
  // Only the bare word USER gives the user name; the quoted 'user ' has to come back as written.
  EXPECT_EQ(scalar(*db_, "SELECT 'user ' || USER FROM DUAL WHERE 'USER' = 'USER'"),
            Value("user SCOTT"));
}

TEST_F(SandboxConnectedTest, BindsAndReturnsEachValueType) {
  auto rows =
      query(*db_, "SELECT :1, :2, :3, :4, x'00ff'", {std::int64_t{7}, 2.5, "text", Value()});
  ASSERT_EQ(rows.size(), 1u);
  // The blob comes back as a string. Its length is given explicitly because the constructor that
  // takes only a C string would stop at the leading zero byte and lose 0xff.
  EXPECT_EQ(rows[0], (Row{std::int64_t{7}, 2.5, "text", Value(), std::string("\0\xff", 2)}));
  EXPECT_EQ(scalar(*db_, "SELECT :a || :b || :a", {"x", "y"}),
            Value("xyx"));  // a name used twice is one parameter

  struct Case {
    Params params;
    const char* error;
  } cases[] = {
      {{std::nan("")}, "ORA-01722: invalid number"},
      {{std::numeric_limits<double>::infinity()}, "ORA-01722: invalid number"},
      {{}, "ORA-01008: not all variables bound"},
      {{1.0, 2.0}, "ORA-01036: illegal variable name/number"},
  };
  // NaN and infinity have no Oracle number to stand for them and are refused. The statement has
  // one parameter, so an empty list leaves it unbound and two values are one too many.
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { scalar(*db_, "SELECT :1", c.params); }), c.error);
}

TEST_F(SandboxConnectedTest, MapsStatementsItCannotRunToOracleErrors) {
  struct Case {
    const char* sql;
    const char* error_start;
  } cases[] = {
      {"", "ORA-00900: invalid SQL statement"},
      {"EXPLAIN SELECT 1", "ORA-00900: invalid SQL statement"},
      {"PRAGMA journal_mode = DELETE", "ORA-00900: invalid SQL statement"},
      {"VACUUM", "ORA-00900: invalid SQL statement"},
      {"ATTACH 'x.db' AS x", "ORA-00900: invalid SQL statement"},
      {"GRANT SELECT ON wuss TO adams", "ORA-00900: invalid SQL statement"},
      {"SELECT * FROM nosuch", "ORA-00942: table or view does not exist"},
      {"SELECT nosuch FROM wuss", "ORA-00904: \"nosuch\": invalid identifier"},
      {"SELECT nvl2(1) FROM DUAL", "ORA-00904: \"nvl2\": invalid identifier"},
      {"SELECT FROM wuss", "ORA-00933: SQL command not properly ended"},
      {"SELECT 1; SELECT 2", "ORA-00933: SQL command not properly ended"},
      {"DELETE FROM all_objects", "ORA-01031: insufficient privileges"},
      {"UPDATE sandbox_owner SET password_hash = x'00'", "ORA-01031: insufficient privileges"},
      {"INSERT INTO pms_rates VALUES ('2025-01-01', 'DBL', 'BAR', 1, 1.0)", "no error"},
      {"INSERT INTO pms_rates VALUES ('2025-01-01', 'DBL', 'BAR', 1, 1.0)",
       "ORA-00001: unique constraint violated"},
      {"SELECT 1;  -- done", "no error"},
  };
  // The cases share one connection and run in order: the first INSERT into pms_rates must succeed
  // for the same INSERT after it to break the unique constraint. A trailing semicolon followed by
  // a comment still counts as one statement.
  for (const Case& c : cases)
    EXPECT_THAT(error_of([&] { execute(*db_, c.sql); }), StartsWith(c.error_start)) << c.sql;
  // ATTACH would have created the file, so its absence shows that the statement was refused before
  // it ran.
  EXPECT_FALSE(std::filesystem::exists("x.db"));
  EXPECT_EQ(count_rows(*db_, "all_objects"), 6);
}

TEST_F(SandboxConnectedTest, ReadOnlyExecutionRefusesEverythingButOneQuery) {
  execute(*db_, "INSERT INTO wuss VALUES ('Hotelid', 'Grand Hotel')");
  // Committed, so that the row is no part of an open transaction while the refused statements run.
  db_->commit();
  struct Case {
    const char* sql;
    const char* error_start;
  } cases[] = {
      {"INSERT INTO wuss VALUES ('x', 'y')", "ORA-01456"},
      {"DELETE FROM wuss", "ORA-01456"},
      {"UPDATE wuss SET wuss_value = 'x'", "ORA-01456"},
      {"DROP TABLE wuss", "ORA-01456"},
      {"WITH doomed AS (SELECT 1) DELETE FROM wuss", "ORA-01456"},
      {"PRAGMA user_version = 5", "ORA-01456"},
      {"PRAGMA journal_mode = DELETE", "ORA-01456"},
      {"ATTACH 'x.db' AS x", "ORA-01456"},
      {"BEGIN m_vnputrate(TO_DATE('2025-01-01', 'yyyy-mm-dd'), 'A', 'B', 1, 1); END;", "ORA-01456"},
      {"SELECT 1; DELETE FROM wuss", "ORA-00933"},
      {"SELECT 1; SELECT 2", "ORA-00933"},
      {"SELECT wuss_value FROM wuss WHERE wuss_name = :1", "ORA-01008"},
  };
  // One cursor serves all the cases and the query at the end, so a refusal must leave it usable.
  auto cursor = db_->cursor();
  for (const Case& c : cases) {
    // The first word does not decide: a WITH that leads to a DELETE is refused, while the WITH
    // query at the end of the test is accepted. The call passes no parameters, so a statement with
    // :1 fails as not fully bound.
    EXPECT_THAT(error_of([&] { cursor->execute_read_only(c.sql); }), StartsWith(c.error_start))
        << c.sql;
  }
  EXPECT_EQ(scalar(*db_, "SELECT group_concat(wuss_name || '=' || wuss_value) FROM wuss"),
            Value("Hotelid=Grand Hotel"));
  EXPECT_EQ(count_rows(*db_, "pms_rates"), 0);
  EXPECT_EQ(raw_scalar("pms.db", "PRAGMA user_version"), "0");
  EXPECT_EQ(raw_scalar("pms.db", "PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(std::filesystem::exists("x.db"));

  // Blanks around the closing semicolon do not count as a second statement.
  cursor->execute_read_only(
      "WITH w AS (SELECT wuss_value FROM wuss) SELECT wuss_value, USER FROM w ;  ");
  EXPECT_EQ(cursor->fetchone(), (Row{"Grand Hotel", "SCOTT"}));
}

TEST_F(SandboxConnectedTest, FetchesInBatchesOfTheArraySize) {
  // :1 ends the recursion and :2 filters its output. Both are needed for the empty case, because
  // the first SELECT always yields the row 1: with 0 rows wanted the limit is 1, and i <= 0 then
  // removes that row.
  const std::string numbers =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :1) SELECT i FROM "
      "n WHERE i <= :2";
  struct Case {
    std::int64_t rows;
    std::vector<std::size_t> batches;
  } cases[] = {{0, {}}, {1000, {1000}}, {2500, {1000, 1000, 500}}};
  // 2500 rows arrive as 1000, 1000 and 500. Exactly 1000 rows give one full batch and then the
  // empty one that ends the loop.
  for (const Case& c : cases) {
    auto cursor = db_->cursor();
    cursor->set_arraysize(1000);
    cursor->execute(numbers, {std::max<std::int64_t>(c.rows, 1), c.rows});
    std::vector<std::size_t> batches;
    std::int64_t expected_next = 1;
    for (auto batch = cursor->fetchmany(); !batch.empty(); batch = cursor->fetchmany()) {
      batches.push_back(batch.size());
      // Counting on across batches catches a row lost or repeated where one batch ends and the
      // next begins.
      for (const Row& row : batch) EXPECT_EQ(row[0], Value(expected_next++));
    }
    EXPECT_EQ(batches, c.batches) << c.rows << " rows";
    EXPECT_EQ(cursor->fetchone(), std::nullopt);
  }
}

TEST_F(SandboxConnectedTest, StreamsRowsInsteadOfLoadingTheResult) {
  // Row 1500 fails to compute: a driver that read the whole result at execute would fail there.
  auto cursor = db_->cursor();
  cursor->set_arraysize(1000);
  cursor->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
      "SELECT i, CASE WHEN i = 1500 THEN m_qxpricejson('not a day') END FROM n");
  EXPECT_EQ(cursor->fetchmany().size(), 1000u);
  // fetchone goes on where fetchmany stopped. Row 1001 has NULL in its second column because the
  // CASE has no ELSE.
  EXPECT_EQ(cursor->fetchone(), (Row{std::int64_t{1001}, Value()}));
  // This batch would start at row 1002 and reaches row 1500, whose bad date raises the error only
  // now.
  EXPECT_THAT(error_of([&] { cursor->fetchmany(); }), StartsWith("ORA-01861"));
}

TEST_F(SandboxConnectedTest, CursorAndConnectionRefuseUseAfterClose) {
  auto cursor = db_->cursor();
  // Three states are told apart: nothing executed yet (ORA-24338), a block that returns no rows
  // (ORA-24374) and a closed cursor (ORA-01001).
  EXPECT_THAT(error_of([&] { cursor->fetchone(); }), StartsWith("ORA-24338"));
  cursor->execute("BEGIN m_vnputrate(TO_DATE('2025-01-01', 'yyyy-mm-dd'), 'A', 'B', 1, 1); END;");
  EXPECT_THAT(error_of([&] { cursor->fetchone(); }), StartsWith("ORA-24374"));

  cursor->execute("SELECT 1 UNION ALL SELECT 2");
  cursor->execute("SELECT 'again'");  // re-executing drops the earlier rows
  EXPECT_EQ(cursor->fetchmany(), (std::vector<Row>{{"again"}}));
  cursor->close();
  // Closing twice is allowed, for the cursor here and for the connection below.
  cursor->close();
  EXPECT_THAT(error_of([&] { cursor->fetchone(); }), StartsWith("ORA-01001"));
  EXPECT_THAT(error_of([&] { cursor->execute("SELECT 1"); }), StartsWith("ORA-01001"));

  // This cursor is still in the middle of its result when the connection closes. It must then
  // report the lost connection, not a closed cursor.
  auto open_cursor = db_->cursor();
  open_cursor->execute("SELECT 1 UNION ALL SELECT 2");
  db_->close();
  db_->close();
  const char* not_connected = "ORA-03114: not connected to ORACLE";
  EXPECT_EQ(error_of([&] { open_cursor->fetchone(); }), not_connected);
  EXPECT_EQ(error_of([&] { db_->cursor(); }), not_connected);
  EXPECT_EQ(error_of([&] { db_->commit(); }), not_connected);
  EXPECT_EQ(error_of([&] { db_->rollback(); }), not_connected);
}

TEST_F(SandboxConnectedTest, WritesStayInvisibleToOtherConnectionsUntilCommit) {
  auto other = connect();
  test::put_rate(*db_, "2025-03-01", "DBL", "BAR", 100.0, 1);
  // The writer sees its own row before the commit. The other connection can read meanwhile,
  // without waiting, and finds the last committed state.
  EXPECT_EQ(count_rows(*db_, "pms_rates"), 1);
  EXPECT_EQ(count_rows(*other, "pms_rates"), 0);
  db_->commit();
  EXPECT_EQ(count_rows(*other, "pms_rates"), 1);
}

TEST_F(SandboxConnectedTest, RollbackUndoesEveryCallSinceTheLastCommit) {
  test::put_rate(*db_, "2025-02-28", "SGL", "BAR", 80.0, 1);
  db_->commit();
  // One price document: five calls, then a sixth that fails.
  test::put_rate(*db_, "2025-03-01", "DBL", "BAR", 100.0, 0);
  test::put_rate(*db_, "2025-03-01", "DBL", "BAR", 100.0, 1);
  test::add_child(*db_, "2025-03-01", "DBL", "BAR", 30.0, "C1");
  test::add_child(*db_, "2025-03-01", "DBL", "BAR", 20.0, "C2");
  test::put_rate(*db_, "2025-03-01", "DBL", "BAR", 150.0, 2);
  // Month 13 makes the date invalid. The failed call undoes only itself: the committed row and the
  // three rates of this document still make 4, and it is the caller's rollback that removes the
  // three.
  EXPECT_THAT(error_of([&] { test::put_rate(*db_, "2025-13-01", "DBL", "BAR", 1.0, 1); }),
              StartsWith("ORA-01843"));
  EXPECT_EQ(count_rows(*db_, "pms_rates"), 4);
  db_->rollback();
  EXPECT_EQ(count_rows(*db_, "pms_rates"), 1);
  EXPECT_EQ(count_rows(*db_, "pms_child_rates"), 0);
}

TEST_F(SandboxConnectedTest, ClosingOrDroppingAConnectionRollsBack) {
  for (bool explicit_close : {true, false}) {
    auto writer = connect();
    test::put_rate(*writer, "2025-03-01", "DBL", "BAR", 100.0, 1);
    // In the second round only the destructor runs, through reset(), and it has to roll back just
    // as close() does.
    if (explicit_close) writer->close();
    writer.reset();
    EXPECT_EQ(count_rows(*db_, "pms_rates"), 0) << "explicit close: " << explicit_close;
  }
}

TEST_F(SandboxConnectedTest, ConnectionsOnTwoThreadsWorkAtOnce) {
  // Each thread opens its own connection. The DatabaseError is caught inside because an exception
  // that leaves a thread's function ends the whole program, so the message travels out through the
  // reference.
  auto work = [](const std::string& category, std::string& failure) {
    try {
      auto connection = connect();
      for (int day = 1; day <= 28; ++day) {
        test::put_rate(*connection, fmt_day(day), category, "BAR", 100.0 + day, 1);
        test::add_child(*connection, fmt_day(day), category, "BAR", 10.0, "C1");
        // 28 days give 7 commits, the last one on day 28, so no rows are left for the closing
        // connection to roll back. SQLite allows one writer at a time, so between commits the
        // other thread has to wait its turn.
        if (day % 4 == 0) connection->commit();
        count_rows(*connection, "pms_rates");
      }
    } catch (const DatabaseError& error) {
      failure = error.what();
    }
  };
  std::string failure_a, failure_b;
  // std::thread copies its arguments; std::ref makes the function write to the string declared
  // here.
  std::thread a(work, "DBL", std::ref(failure_a));
  std::thread b(work, "SGL", std::ref(failure_b));
  // Both threads must have ended before their messages and rows are read, since nothing else
  // guards the strings.
  a.join();
  b.join();
  EXPECT_EQ(failure_a, "");
  EXPECT_EQ(failure_b, "");
  // Two categories times 28 days make 56 rows in each table, so neither thread lost a write to the
  // other.
  EXPECT_EQ(count_rows(*db_, "pms_rates"), 56);
  EXPECT_EQ(count_rows(*db_, "pms_child_rates"), 56);
}

}  // namespace
}  // namespace veltrin::db
