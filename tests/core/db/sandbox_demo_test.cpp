// The demo seed and export queries under demo/, against a real sandbox file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/driver.h"
#include "core/db/sandbox_test_support.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin::db {
namespace {

using test::scalar;
using ::testing::ElementsAre;

std::string demo_file(const std::string& name) {
  return veltrin::test::read_file(std::string(VELTRIN_SOURCE_DIR) + "/demo/" + name);
}

// Applies the seed as a script runner outside the driver would.
void apply_seed(const std::string& file) {
  veltrin::test::RawSqlite(file).exec(demo_file("sandbox_seed.sql"));
}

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
    test::connect("demo/demo@sandbox:pms_sandbox.db")->close();
    apply_seed("pms_sandbox.db");
    apply_seed("pms_sandbox.db");  // a second run changes nothing
    db_ = test::connect("demo/demo@sandbox:pms_sandbox.db");
  }

  veltrin::test::TempWorkingFolder folder_;
  std::unique_ptr<Connection> db_;
};

TEST_F(SandboxDemoTest, SeedGivesTheHotelAndADayOfRecordsPerDay) {
  EXPECT_EQ(scalar(*db_,
                   "select REGEXP_REPLACE(wuss_value, ',.*') hotelname from wuss where wuss_name = "
                   "'Hotelid'"),
            Value("Grand Hotel Demo"));
  for (const char* day : {"01.12.2026", "31.12.2026"}) {
    auto records = nlohmann::json::parse(
        std::get<std::string>(scalar(*db_, "select m_qxpricejson(:1) from dual", {day})));
    ASSERT_EQ(records.size(), 6u) << day;  // 3 categories x 2 rate codes
    EXPECT_EQ(records[0]["category"], "DBL");
    EXPECT_EQ(records[0]["prices"].size(), 3u);
    EXPECT_EQ(records[0]["children_rates"].size(), 2u);
  }
  EXPECT_EQ(scalar(*db_, "select m_qxpricejson('01.01.2027') from dual"), Value());
}

TEST_F(SandboxDemoTest, ExportQueriesGiveOneCsvLinePerRowAfterTheHeader) {
  auto main_lines = read_only_lines(*db_, demo_file("select.sql"));
  ASSERT_EQ(main_lines.size(), 1u + 31 * 3 * 2 * 3);
  EXPECT_EQ(main_lines[0], "date;category;ratecode;guests;price");
  EXPECT_EQ(main_lines[1], "2026-12-01;DBL;BAR;0;6500.00");
  EXPECT_EQ(main_lines[3], "2026-12-01;DBL;BAR;2;8450.00");
  EXPECT_EQ(main_lines.back(), "2026-12-31;SUI;NRF;2;14040.00");

  auto block_lines = read_only_lines(*db_, demo_file("selectBlocks.sql"));
  ASSERT_EQ(block_lines.size(), 1u + 31 * 2 * 2 * 2);
  EXPECT_EQ(block_lines[0], "date;category;ratecode;age_category;price");
  EXPECT_THAT(std::vector<std::string>(block_lines.begin() + 1, block_lines.begin() + 3),
              ElementsAre("2026-12-01;DBL;BAR;C1;0.00", "2026-12-01;DBL;BAR;C2;1500.00"));
}

}  // namespace
}  // namespace veltrin::db
