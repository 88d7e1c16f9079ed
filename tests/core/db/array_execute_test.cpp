// Array execute on both drivers, the PMS sandbox and the Oracle client driver
// over the fake client: every row runs once and in order across chunk
// boundaries, a failing row is named with the database's message and the rows
// before it stay in the open transaction, and the Oracle driver needs one
// exchange per chunk.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db/driver/value_text.h"
#include "core/db/sandbox_test_support.h"
#include "support/fake_oci_client.h"
#include "support/sandbox_seed.h"
#include "support/temp_folder.h"

namespace veltrin::db {
namespace {

using test::count_rows;
using test::kPutRate;
using test::kSandbox;
using test::query;
using Controls = veltrin::test::FakeOciControls;

struct Driver {
  const char* name;
  std::function<std::unique_ptr<Connection>()> open;
  // When false, round_trips_of gives no number and the tests leave out their exchange checks.
  bool counts_round_trips;
};

std::string driver_name(const ::testing::TestParamInfo<Driver>& info) { return info.param.name; }

class ArrayExecuteTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    open_connection(kSandbox)->close();  // creates the sandbox file with its owner
    // The column of mixed has no declared type, so SQLite keeps each value in the kind it was
    // bound as; marks has no key and takes repeated labels, while keyed refuses a second row with
    // the same n.
    veltrin::test::seed_sandbox("pms.db",
                                "CREATE TABLE marks(label TEXT);"
                                "CREATE TABLE keyed(n INTEGER PRIMARY KEY);"
                                "CREATE TABLE mixed(v);");
    connection_ = GetParam().open();
  }

  // The round trips `action` made, when the driver counts them.
  std::optional<int> round_trips_of(const std::function<void()>& action) {
    int before = Controls::round_trips();
    action();
    if (!GetParam().counts_round_trips) return std::nullopt;
    return Controls::round_trips() - before;
  }

  std::string labels_in_order() {
    std::string labels;
    // rowid grows with each insert, so this order is the order in which the rows ran. Each label
    // is followed by a comma, the last one too, as in the text the test builds.
    for (const Row& row : query(*connection_, "SELECT label FROM marks ORDER BY rowid"))
      labels += value_text(row.front()) + ",";
    return labels;
  }

  // Declared before connection_, so the connection is destroyed first, while the folder object
  // still exists.
  veltrin::test::TempWorkingFolder folder_;
  std::unique_ptr<Connection> connection_;
};

std::vector<Params> put_rate_rows(std::size_t count) {
  std::vector<Params> rows;
  // The category differs in each row, so no call overwrites another's rate and the row count of
  // pms_rates equals the number of calls that ran.
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back({std::string("2025-03-01"), fmt::format("C{}", i), std::string("BAR"),
                    100.0 + static_cast<double>(i), std::int64_t{2}});
  return rows;
}

TEST_P(ArrayExecuteTest, EveryRowRunsOnceInOrderAcrossChunkBoundaries) {
  // Sizes on both sides of the 1,000-row chunk: one row short, just full, one over, and 2500 for
  // two full chunks and a half one.
  for (std::size_t count : {1, 999, 1000, 1001, 2500}) {
    SCOPED_TRACE(count);
    connection_->cursor()->execute("DELETE FROM marks");
    std::vector<Params> rows;
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) {
      rows.push_back({fmt::format("m{}", i)});
      expected += fmt::format("m{},", i);
    }
    auto cursor = connection_->cursor();
    std::optional<int> trips =
        round_trips_of([&] { cursor->execute_many("INSERT INTO marks VALUES (:1)", rows); });
    EXPECT_EQ(labels_in_order(), expected);
    if (trips) {
      // Adding 999 rounds the division up: 1 and 1000 rows give 1 exchange, 1001 give 2, and 2500
      // give 3.
      EXPECT_EQ(*trips, static_cast<int>((count + 999) / 1000)) << "one per 1,000 rows";
    }
  }
}

TEST_P(ArrayExecuteTest, AFailingRowIsNamedAndTheRowsBeforeItStayUntilRolledBack) {
  std::vector<Params> rows = put_rate_rows(10000);
  // February 2025 has 28 days, so the text has the right form and the database itself has to
  // refuse it. Index 7000 is the first row of the eighth chunk, after seven full ones.
  rows[7000][0] = std::string("2025-02-30");
  auto cursor = connection_->cursor();
  try {
    cursor->execute_many(kPutRate, rows);
    ADD_FAILURE() << "the bad date was taken";
  } catch (const RowError& error) {
    EXPECT_EQ(error.row(), 7000u);
    EXPECT_STREQ(error.what(),
                 "ORA-01847: day of month must be between 1 and last day of month");
  }
  // Rows 0 to 6999 are visible because the count runs on the same connection, inside the open
  // transaction. The rollback then removes them, which shows that execute_many committed nothing
  // on the way.
  EXPECT_EQ(count_rows(*connection_, "pms_rates"), 7000) << "the rows before it, not after";
  connection_->rollback();
  EXPECT_EQ(count_rows(*connection_, "pms_rates"), 0);
}

TEST_P(ArrayExecuteTest, AFailingStatementRowInALaterChunkIsNamedByItsPlaceInAllRows) {
  std::vector<Params> rows;
  for (std::int64_t n = 0; n < 3000; ++n) rows.push_back({n});
  rows[2345][0] = std::int64_t{12};  // a key taken by an earlier row
  auto cursor = connection_->cursor();
  try {
    cursor->execute_many("INSERT INTO keyed VALUES (:1)", rows);
    ADD_FAILURE() << "the repeated key was taken";
  } catch (const RowError& error) {
    // Row 2345 is at place 345 of the third chunk, so the driver has to add the 2,000 rows of the
    // earlier chunks to the place within the chunk.
    EXPECT_EQ(error.row(), 2345u);
    EXPECT_TRUE(std::string(error.what()).starts_with("ORA-00001: unique constraint violated"))
        << error.what();
  }
  EXPECT_EQ(count_rows(*connection_, "keyed"), 2345);
}

TEST_P(ArrayExecuteTest, ValuesOfMixedKindsInOneColumnKeepTheirValuesAndOrder) {
  const std::vector<Value> values = {std::int64_t{5},
                                     2.5,
                                     std::monostate(),
                                     std::int64_t{7},
                                     std::int64_t{1} << 60,  // not exact as a double
                                     std::string("text"),
                                     std::int64_t{-3},
                                     std::string("end")};
  std::vector<Params> rows;
  for (const Value& value : values) rows.push_back({value});
  auto cursor = connection_->cursor();
  std::optional<int> trips =
      round_trips_of([&] { cursor->execute_many("INSERT INTO mixed VALUES (:1)", rows); });
  std::vector<std::string> stored;
  for (const Row& row : query(*connection_, "SELECT v FROM mixed ORDER BY rowid"))
    stored.push_back(value_text(row.front()));
  EXPECT_EQ(stored, (std::vector<std::string>{"5", "2.5", "None", "7", "1152921504606846976",
                                              "text", "-3", "end"}));
  if (trips) {
    // Eight rows would fit one chunk, so a second exchange can only come from the change of kind
    // between rows.
    EXPECT_GT(*trips, 1) << "kinds that cannot share a bind go in separate exchanges";
  }
}

TEST_P(ArrayExecuteTest, RowsOfUnequalLengthOrAQueryRunNothing) {
  struct Case {
    const char* sql;
    std::vector<Params> rows;
  };
  // The first case has a valid first row and a second row with no values; the table has to stay
  // empty, so the good row may not go in ahead of the error.
  for (const Case& c : {Case{"INSERT INTO marks VALUES (:1)", {{std::string("a")}, {}}},
                        Case{"SELECT label FROM marks WHERE label = :1", {{std::string("a")}}}}) {
    SCOPED_TRACE(c.sql);
    auto cursor = connection_->cursor();
    EXPECT_THROW(cursor->execute_many(c.sql, c.rows), DatabaseError);
    EXPECT_EQ(count_rows(*connection_, "marks"), 0);
  }
  EXPECT_NO_THROW(connection_->cursor()->execute_many("INSERT INTO marks VALUES (:1)", {}));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ArrayExecuteTest,
    ::testing::Values(
        Driver{"Sandbox", [] { return open_connection(kSandbox); }, false},
        Driver{"OracleClient", [] { return veltrin::test::open_fake_oci_connection(kSandbox); },
               true}),
    driver_name);

}  // namespace
}  // namespace veltrin::db
