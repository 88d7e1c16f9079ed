// The PMS procedures m_vnputrate and m_vnaddchild and the function
// m_qxpricejson of the sandbox driver, over a real SQLite file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/db/driver/driver.h"
#include "core/db/sandbox_test_support.h"
#include "support/temp_folder.h"

namespace veltrin::db {
namespace {

using test::add_child;
using test::count_rows;
using test::error_of;
using test::execute;
using test::kAddChild;
using test::kPutRate;
using test::put_rate;
using test::query;
using test::scalar;
using ::testing::StartsWith;

class SandboxProceduresTest : public ::testing::Test {
 protected:
  veltrin::test::TempWorkingFolder folder_;
  std::unique_ptr<Connection> db_ = test::connect();

  std::vector<Row> rates() {
    return query(
        *db_,
        "SELECT rate_date, category, ratecode, guests, price FROM pms_rates ORDER BY 1, 2, 3, 4");
  }
};

TEST_F(SandboxProceduresTest, PutRateAcceptsEveryArgumentForm) {
  // Guests come back as an integer and the price as a double, whatever kind the call passed; the
  // second case swaps the two kinds and the third sends both as text.
  const Row expected{"2025-03-01", "DBL", "BAR", std::int64_t{1}, 100.0};
  // The forms differ in how the day is read, in named or numbered binds, in literals mixed with
  // binds, in a schema prefix and in letter case and line breaks. In the case with 1e2 the price
  // is a literal, so :4 is the guest count.
  struct Case {
    const char* sql;
    Params params;
  } cases[] = {
      {kPutRate, {"2025-03-01", "DBL", "BAR", 100.0, std::int64_t{1}}},
      {kPutRate, {"2025-03-01", "DBL", "BAR", std::int64_t{100}, 1.0}},
      {kPutRate, {" 2025-3-1 ", "DBL", "BAR", "100.0", " 1 "}},
      {"begin M_VNPUTRATE(to_date(:day, 'YYYY-MM-DD'), :cat, :rate, :price, :guests); end;",
       {"2025-03-01", "DBL", "BAR", 100.0, std::int64_t{1}}},
      {"BEGIN scott.m_vnputrate(TO_DATE('2025-03-01', 'yyyy-mm-dd'), 'DBL', 'BAR', 100, 1); END;",
       {}},
      {"BEGIN m_vnputrate(:1, :2, :3, :4, :5); END;",
       {"2025-03-01", "DBL", "BAR", 100.0, std::int64_t{1}}},
      // Without TO_DATE the day is still read as one.
      {"BEGIN m_vnputrate(:1, :2, :3, :4, :5); END;",
       {" 2025-3-1 ", "DBL", "BAR", 100.0, std::int64_t{1}}},
      {"BEGIN m_vnputrate(TO_DATE(:1, 'dd.mm.yyyy'), :2, :3, 1e2, :4); END;",
       {"01.03.2025", "DBL", "BAR", 1.0}},
      {"BEGIN\n  -- one call\n  m_vnputrate(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5);\nEND;",
       {"2025-03-01", "DBL", "BAR", 100.0, std::int64_t{1}}},
  };
  for (const Case& c : cases) {
    execute(*db_, "DELETE FROM pms_rates");
    execute(*db_, c.sql, c.params);
    EXPECT_EQ(rates(), std::vector<Row>{expected}) << c.sql;
  }
}

TEST_F(SandboxProceduresTest, LastWriteWinsForEachKey) {
  // A rate's key is day, category, rate code and guests. The second call has the same key and
  // replaces 100 with 120, while two guests make a row of their own. For children the age category
  // takes the place of guests, so 25 replaces 30.
  put_rate(*db_, "2025-03-01", "DBL", "BAR", 100.0, 1);
  put_rate(*db_, "2025-03-01", "DBL", "BAR", 120.0, 1);
  put_rate(*db_, "2025-03-01", "DBL", "BAR", 150.0, 2);
  add_child(*db_, "2025-03-01", "DBL", "BAR", 30.0, "C1");
  add_child(*db_, "2025-03-01", "DBL", "BAR", 25.0, "C1");
  EXPECT_EQ(rates(), (std::vector<Row>{{"2025-03-01", "DBL", "BAR", std::int64_t{1}, 120.0},
                                       {"2025-03-01", "DBL", "BAR", std::int64_t{2}, 150.0}}));
  EXPECT_EQ(
      query(*db_, "SELECT rate_date, category, ratecode, age_category, price FROM pms_child_rates"),
      (std::vector<Row>{{"2025-03-01", "DBL", "BAR", "C1", 25.0}}));
}

TEST_F(SandboxProceduresTest, RefusesArgumentsOracleWouldRefuse) {
  // What is reported depends on how far the reading gets. Text that does not fit the format gives
  // ORA-01861, a fitting text with month 13 or 00 gives ORA-01843, and a day beyond the month's
  // end gives ORA-01847. An empty string counts as NULL, as it does in Oracle, so an empty rate
  // code gives the same kind of error as a missing category.
  struct Case {
    const char* sql;
    Params params;
    const char* error;
  } cases[] = {
      {kPutRate, {"2025-13-01", "DBL", "BAR", 1.0, 1.0}, "ORA-01843: not a valid month"},
      {kPutRate, {"2025-00-10", "DBL", "BAR", 1.0, 1.0}, "ORA-01843: not a valid month"},
      {kPutRate,
       {"2025-02-30", "DBL", "BAR", 1.0, 1.0},
       "ORA-01847: day of month must be between 1 and last day of month"},
      {kPutRate,
       {"2025-04-31", "DBL", "BAR", 1.0, 1.0},
       "ORA-01847: day of month must be between 1 and last day of month"},
      {kPutRate,
       {"2023-02-29", "DBL", "BAR", 1.0, 1.0},
       "ORA-01847: day of month must be between 1 and last day of month"},
      {kPutRate,
       {"0000-01-01", "DBL", "BAR", 1.0, 1.0},
       "ORA-01841: (full) year must be between -4713 and +9999, and not be 0"},
      {kPutRate,
       {"05.03.2025", "DBL", "BAR", 1.0, 1.0},
       "ORA-01861: literal does not match format string"},
      {kPutRate,
       {"2025-03", "DBL", "BAR", 1.0, 1.0},
       "ORA-01861: literal does not match format string"},
      {kPutRate,
       {"2025-03-05 10:00", "DBL", "BAR", 1.0, 1.0},
       "ORA-01861: literal does not match format string"},
      {kPutRate,
       {"25-03-05", "DBL", "BAR", 1.0, 1.0},
       "ORA-01861: literal does not match format string"},
      {kPutRate,
       {std::int64_t{20250305}, "DBL", "BAR", 1.0, 1.0},
       "ORA-01861: literal does not match format string"},
      {kPutRate,
       {"2025-03-05", "DBL", "BAR", "abc", 1.0},
       "ORA-06502: PL/SQL: numeric or value error: character to number conversion error"},
      {kPutRate,
       {"2025-03-05", "DBL", "BAR", 1.0, "1x"},
       "ORA-06502: PL/SQL: numeric or value error: character to number conversion error"},
      {kPutRate, {"2025-03-05", "DBL", "BAR", std::nan(""), 1.0}, "ORA-01722: invalid number"},
      {kPutRate,
       {Value(), "DBL", "BAR", 1.0, 1.0},
       "ORA-01400: cannot insert NULL into (\"SCOTT\".\"PMS_RATES\".\"RATE_DATE\")"},
      {kPutRate,
       {"2025-03-05", Value(), "BAR", 1.0, 1.0},
       "ORA-01400: cannot insert NULL into (\"SCOTT\".\"PMS_RATES\".\"CATEGORY\")"},
      {kPutRate,
       {"2025-03-05", "DBL", "", 1.0, 1.0},
       "ORA-01400: cannot insert NULL into (\"SCOTT\".\"PMS_RATES\".\"RATECODE\")"},
      {kPutRate,
       {"2025-03-05", "DBL", "BAR", Value(), 1.0},
       "ORA-01400: cannot insert NULL into (\"SCOTT\".\"PMS_RATES\".\"PRICE\")"},
      {kAddChild,
       {"2025-03-05", "DBL", "BAR", 1.0, Value()},
       "ORA-01400: cannot insert NULL into (\"SCOTT\".\"PMS_CHILD_RATES\".\"AGE_CATEGORY\")"},
      {kAddChild,
       {"2025-02-29", "DBL", "BAR", 1.0, "C1"},
       "ORA-01847: day of month must be between 1 and last day of month"},
      {"BEGIN m_vnputrate(TO_DATE(:1, 'dd.mm.yyyy'), :2, :3, :4, :5); END;",
       {"31.04.2025", "DBL", "BAR", 1.0, 1.0},
       "ORA-01847: day of month must be between 1 and last day of month"},
      {"BEGIN m_vnputrate(TO_DATE(:1, 'hh24'), :2, :3, :4, :5); END;",
       {"10", "DBL", "BAR", 1.0, 1.0},
       "ORA-01821: date format not recognized"},
  };
  // All cases run on one connection with no clean-up between them, so the counts at the end also
  // show that no refused call stored a row.
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { execute(*db_, c.sql, c.params); }), c.error) << c.sql;
  // 2024 is a leap year, so the day refused for 2023 in the cases is taken here; it is the one row
  // counted below.
  put_rate(*db_, "2024-02-29", "DBL", "BAR", 1.0, 1);
  EXPECT_EQ(count_rows(*db_, "pms_rates"), 1);
  EXPECT_EQ(count_rows(*db_, "pms_child_rates"), 0);
}

TEST_F(SandboxProceduresTest, RefusesBlocksItCannotRun) {
  const Params five{"2025-03-01", "DBL", "BAR", 1.0, 1.0};
  // Line and column count from 1 and point at the start of the offending word. In the first case
  // BEGIN and a blank fill columns 1 to 6, so the name is at column 7; in the block without END
  // the text is 37 characters long, so the end of the text is reported at column 38.
  struct Case {
    const char* sql;
    Params params;
    const char* error;
  } cases[] = {
      {"BEGIN m_vnrate(1); END;",
       {},
       "ORA-06550: line 1, column 7: PLS-00201: identifier 'M_VNRATE' must be declared"},
      {"BEGIN\n  m_vnputrate(:1, :2);\nEND;",
       {"a", "b"},
       "ORA-06550: line 2, column 3: PLS-00306: wrong number or types of arguments in call to "
       "'M_VNPUTRATE'"},
      {kPutRate, {"2025-03-01", "DBL", "BAR", 1.0}, "ORA-01008: not all variables bound"},
      {kPutRate,
       {"2025-03-01", "DBL", "BAR", 1.0, 1.0, 1.0},
       "ORA-01036: illegal variable name/number"},
      {"BEGIN m_vnputrate(; END;",
       {},
       "ORA-06550: line 1, column 19: PLS-00103: Encountered the symbol \";\""},
      {"BEGIN END;", {}, "ORA-06550: line 1, column 7: PLS-00103: Encountered the symbol \"END\""},
      {"BEGIN m_vnputrate(:1, :2, :3, :4, :5)", five,
       "ORA-06550: line 1, column 38: PLS-00103: Encountered the symbol \"end-of-file\""},
      {"BEGIN m_vnputrate('2025-03-01', 'DBL); END;",
       {},
       "ORA-01756: quoted string not properly terminated"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { execute(*db_, c.sql, c.params); }), c.error) << c.sql;
  EXPECT_EQ(count_rows(*db_, "pms_rates"), 0);
}

TEST_F(SandboxProceduresTest, OneCursorRunsItsBlocksAgainWithEachCallsOwnValues) {
  std::unique_ptr<Cursor> cursor = db_->cursor();
  // More distinct texts than a connection keeps read, each run twice.
  for (int round = 0; round < 2; ++round) {
    // The blanks change the text of the block and not its effect, so the ten texts differ while
    // doing the same work. The second round meets them again with its price of 101 and overwrites
    // the 100 of the first, since the keys are the same.
    for (int blanks = 0; blanks < 10; ++blanks) {
      cursor->execute("BEGIN m_vnputrate(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5);" +
                          std::string(blanks, ' ') + " END;",
                      {"2025-03-01", "DBL", "R" + std::to_string(blanks), 100.0 + round,
                       std::int64_t{blanks % 2}});
    }
  }
  cursor->execute(kPutRate, {"2025-03-02", "DBL", "BAR", 90.0, std::int64_t{1}});
  // Four values for five variables: the guest count of the call before must not be filled in for
  // the missing one.
  EXPECT_EQ(error_of([&] {
              cursor->execute(kPutRate, {"2025-03-02", "DBL", "BAR", 1.0});
            }),
            "ORA-01008: not all variables bound")
      << "a block read before is still checked against this call's values";
  // The connection's next cursor runs the blocks read before with its own values.
  std::unique_ptr<Cursor> next = db_->cursor();
  EXPECT_EQ(error_of([&] {
              next->execute(kPutRate, {"2025-03-02", "DBL", "BAR", 1.0});
            }),
            "ORA-01008: not all variables bound");
  next->execute(kPutRate, {"2025-03-03", "DBL", "BAR", 95.0, std::int64_t{2}});
  db_->commit();
  std::vector<Row> expected;
  // R0 to R9 have one digit each, so their text order is their number order. The price is 101,
  // from the second round, and guests go 0, 1, 0, 1 with the number of blanks.
  for (int blanks = 0; blanks < 10; ++blanks)
    expected.push_back(
        {"2025-03-01", "DBL", "R" + std::to_string(blanks), std::int64_t{blanks % 2}, 101.0});
  // The price is still 90: the calls with four values were refused before they could change this
  // row.
  expected.push_back({"2025-03-02", "DBL", "BAR", std::int64_t{1}, 90.0});
  expected.push_back({"2025-03-03", "DBL", "BAR", std::int64_t{2}, 95.0});
  EXPECT_EQ(rates(), expected);
}

TEST_F(SandboxProceduresTest, AFailingBlockLeavesNoChangeOfItsOwn) {
  put_rate(*db_, "2025-03-01", "SGL", "BAR", 80.0, 1);
  const char* block =
      "BEGIN m_vnputrate(TO_DATE('2025-03-01', 'yyyy-mm-dd'), 'DBL', 'BAR', 100, 1);"
      " m_vnputrate(TO_DATE('2025-13-01', 'yyyy-mm-dd'), 'DBL', 'BAR', 100, 2); END;";
  EXPECT_THAT(error_of([&] { execute(*db_, block); }), StartsWith("ORA-01843"));
  // The rate stored before the block stays, so what was undone is the block's own work and not
  // what came before it.
  EXPECT_EQ(rates(), (std::vector<Row>{{"2025-03-01", "SGL", "BAR", std::int64_t{1}, 80.0}}));
}

class SandboxPriceJsonTest : public SandboxProceduresTest {
 protected:
  // The example document of two entries, a rate code sorting before it, a
  // category holding only a child rate, and a rate on the next day.
  void load_day() {
    put_rate(*db_, "2025-03-05", "DBL", "BAR", 100.0, 0);
    put_rate(*db_, "2025-03-05", "DBL", "BAR", 100.0, 1);
    add_child(*db_, "2025-03-05", "DBL", "BAR", 30.0, "C1");
    add_child(*db_, "2025-03-05", "DBL", "BAR", 20.0, "C2");
    // Price and guests go in as integers here, and the price has to come out as 150.0, in the same
    // form as the others.
    execute(*db_, kPutRate, {"2025-03-05", "DBL", "BAR", std::int64_t{150}, std::int64_t{2}});
    put_rate(*db_, "2025-03-05", "DBL", "ABC", 90.5, 1);
    // The quotes in the name have to be escaped in the JSON while the Cyrillic letters stay as
    // they are. No rate is stored for this category, so its prices list is empty.
    add_child(*db_, "2025-03-05", "Люкс \"A\"", "RACK", 15.0, "C1");
    put_rate(*db_, "2025-03-06", "DBL", "BAR", 110.0, 1);
  }
};

TEST_F(SandboxPriceJsonTest, ReturnsTheDaysRecordsAsOneJsonArray) {
  load_day();
  // Records are ordered by category and then rate code, so ABC comes before BAR although it was
  // stored later. A rate code without children keeps an empty children_rates list instead of
  // dropping the field.
  const Value expected(std::string(
      R"([{"date": "2025-03-05", "category": "DBL", "ratecode": "ABC", "prices": [{"guests": 1, "price": 90.5}], "children_rates": []}, )"
      R"({"date": "2025-03-05", "category": "DBL", "ratecode": "BAR", "prices": [{"guests": 0, "price": 100.0}, {"guests": 1, "price": 100.0}, {"guests": 2, "price": 150.0}], "children_rates": [{"age_category": "C1", "price": 30.0}, {"age_category": "C2", "price": 20.0}]}, )"
      R"({"date": "2025-03-05", "category": "Люкс \"A\"", "ratecode": "RACK", "prices": [], "children_rates": [{"age_category": "C1", "price": 15.0}]}])"));
  EXPECT_EQ(scalar(*db_, "select m_qxpricejson('05.03.2025') from dual"), expected);
  EXPECT_EQ(scalar(*db_, "select m_qxpricejson(:1) from dual", {"05.03.2025"}), expected);

  // Without the commit the second connection below would not see the rows. Its day is written
  // without leading zeros, and this is accepted too.
  db_->commit();
  EXPECT_EQ(scalar(*test::connect(), "SELECT m_qxpricejson(:1) FROM DUAL", {"5.3.2025"}), expected);
}

TEST_F(SandboxPriceJsonTest, IsNullForADayWithoutRates) {
  load_day();
  // Rates exist for the 5th and 6th of March only. A day without any gives null and not an empty
  // array.
  EXPECT_EQ(scalar(*db_, "select m_qxpricejson('04.03.2025') from dual"), Value());
  EXPECT_EQ(scalar(*db_, "select m_qxpricejson(:1) from dual", {Value()}), Value());
}

TEST_F(SandboxPriceJsonTest, RefusesADayNotWrittenDdMmYyyy) {
  // The first two days do not fit the format, one by its order and one by its slashes and short
  // year. The last two fit, and fail on month 13 and on day 32.
  struct Case {
    const char* day;
    const char* error;
  } cases[] = {
      {"2025-03-05", "ORA-01861: literal does not match format string"},
      {"05/03/25", "ORA-01861: literal does not match format string"},
      {"01.13.2025", "ORA-01843: not a valid month"},
      {"32.01.2025", "ORA-01847: day of month must be between 1 and last day of month"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { scalar(*db_, "select m_qxpricejson(:1) from dual", {c.day}); }),
              c.error)
        << c.day;
  }
}

}  // namespace
}  // namespace veltrin::db
