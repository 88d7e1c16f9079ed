// The demo seed and export queries under demo/, against a real sandbox file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/driver/driver.h"
#include "core/db/sandbox_test_support.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin::db {
namespace {

using test::scalar;
using ::testing::AnyOf;
using ::testing::ElementsAre;

// Reads from the source tree under VELTRIN_SOURCE_DIR, so the tests run the SQL as it stands in
// demo/ and not a copy of it.
std::string demo_file(const std::string& name) {
  return veltrin::test::read_file(std::string(VELTRIN_SOURCE_DIR) + "/demo/" + name);
}

// Applies the seed as a script runner outside the driver would.
void apply_seed(const std::string& file) {
  veltrin::test::RawSqlite(file).exec(demo_file("sandbox_seed.sql"));
}

// Takes column 0 of each row and ignores the rest. std::get throws when that column is not text,
// NULL included, so a query used here must build its whole line as one string.
std::vector<std::string> read_only_lines(Connection& connection, const std::string& sql) {
  auto cursor = connection.cursor();
  cursor->execute_read_only(sql);
  std::vector<std::string> lines;
  for (auto batch = cursor->fetchmany(); !batch.empty(); batch = cursor->fetchmany()) {
    for (const Row& row : batch) lines.push_back(std::get<std::string>(row[0]));
  }
  return lines;
}

class SandboxDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Connecting once lets the driver set up the file before the raw seed runs on it. It is closed
    // again so that the seed does not work beside an open connection.
    test::connect("demo/demo@sandbox:pms_sandbox.db")->close();
    apply_seed("pms_sandbox.db");
    apply_seed("pms_sandbox.db");  // a second run changes nothing
    db_ = test::connect("demo/demo@sandbox:pms_sandbox.db");
  }

  // Declared before db_ because members are destroyed in reverse order: the connection has to go
  // before the folder that holds its file.
  veltrin::test::TempWorkingFolder folder_;
  std::unique_ptr<Connection> db_;
};

TEST_F(SandboxDemoTest, SeedGivesTheHotelAndADayOfRecordsPerDay) {
  EXPECT_EQ(scalar(*db_,
                   "select REGEXP_REPLACE(wuss_value, ',.*') hotelname from wuss where wuss_name = "
                   "'Hotelid'"),
            Value("Grand Hotel Demo"));
  // The seed's days run from the day it was applied to 365 days later.
  for (const char* offset : {"+0 days", "+365 days"}) {
    std::string day = std::get<std::string>(
        scalar(*db_, "select strftime('%d.%m.%Y', 'now', 'localtime', :1) from dual",
               {std::string(offset)}));
    auto records = nlohmann::json::parse(
        std::get<std::string>(scalar(*db_, "select m_qxpricejson(:1) from dual", {day})));
    ASSERT_EQ(records.size(), 6u) << day;  // 3 categories x 2 rate codes
    EXPECT_EQ(records[0]["category"], "DBL");
    EXPECT_EQ(records[0]["prices"].size(), 3u);
    EXPECT_EQ(records[0]["children_rates"].size(), 2u);
  }
  Value after =
      scalar(*db_, "select strftime('%d.%m.%Y', 'now', 'localtime', '+366 days') from dual");
  // One day past the seeded range the function gives NULL, which Value() stands for, and not an
  // empty JSON array.
  EXPECT_EQ(scalar(*db_, "select m_qxpricejson(:1) from dual", {after}), Value());
}

TEST_F(SandboxDemoTest, ExportQueriesGiveOneCsvLinePerRowAfterTheHeader) {
  auto main_lines = read_only_lines(*db_, demo_file("select.sql"));
  std::string today =
      std::get<std::string>(scalar(*db_, "select date('now', 'localtime') from dual"));
  std::string last =
      std::get<std::string>(scalar(*db_, "select date('now', 'localtime', '+365 days') from dual"));
  // 366 days, as both ends count, times 3 categories, 2 rate codes and 3 guest counts (0 to 2)
  // make 6588 rows; the header makes 6589.
  ASSERT_EQ(main_lines.size(), 1u + 366 * 3 * 2 * 3);
  EXPECT_EQ(main_lines[0], "date;category;ratecode;guests;price");
  // Friday and Saturday cost 15 % more.
  EXPECT_THAT(main_lines[1], AnyOf(today + ";DBL;BAR;0;6500.00", today + ";DBL;BAR;0;7475.00"));
  // Both prices are accepted because the weekday of the run is not fixed: 8450.00 * 1.15 =
  // 9717.50.
  EXPECT_THAT(main_lines[3], AnyOf(today + ";DBL;BAR;2;8450.00", today + ";DBL;BAR;2;9717.50"));
  EXPECT_THAT(main_lines.back(), AnyOf(last + ";SUI;NRF;2;14040.00", last + ";SUI;NRF;2;16146.00"));

  auto block_lines = read_only_lines(*db_, demo_file("selectBlocks.sql"));
  // Eight lines a day: 366 * 8 = 2928, and 2929 with the header.
  ASSERT_EQ(block_lines.size(), 1u + 366 * 2 * 2 * 2);
  EXPECT_EQ(block_lines[0], "date;category;ratecode;age_category;price");
  EXPECT_THAT(std::vector<std::string>(block_lines.begin() + 1, block_lines.begin() + 3),
              ElementsAre(today + ";DBL;BAR;C1;0.00", today + ";DBL;BAR;C2;1500.00"));
}

}  // namespace
}  // namespace veltrin::db
