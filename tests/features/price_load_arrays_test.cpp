// Large price documents through both drivers: the calls go to the database as
// arrays yet still run in the document's order, a failure names its price
// entry and leaves nothing, and over the Oracle client a document of 10,000
// entries crosses the network a handful of times.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/settings/config.h"
#include "features/veltrin_logic.h"
#include "support/fake_oci_client.h"
#include "support/log_capture.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;
using Controls = test::FakeOciControls;

const std::string kConnectString = "scott/tiger@sandbox:pms.db";

struct Driver {
  const char* name;
  std::function<std::unique_ptr<db::Connection>(const std::string&)> open;
};

std::string driver_name(const ::testing::TestParamInfo<Driver>& info) { return info.param.name; }

class PriceLoadArraysTest : public ::testing::TestWithParam<Driver> {
 protected:
  OracleEnvironment environment() {
    OracleEnvironment environment;
    environment.settings = settings;
    environment.open = GetParam().open;
    return environment;
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> settings = std::make_shared<Config>("settings.ini");
  OracleWrapper wrapper{kConnectString, environment()};
};

// `count` entries on one day, each its own category: guests 1, 2 and 3 in
// turn (so a third of them make two m_vnputrate calls) and a child rate on
// every fourth.
Json document_of(int count) {
  Json prices = Json::array();
  for (int e = 0; e < count; ++e) {
    Json entry = {{"date", "2025-03-01"},
                  {"category", fmt::format("C{}", e)},
                  {"ratecode", "BAR"},
                  {"price", 100 + e % 50 + 0.5 * (e % 2)},
                  {"guests", e % 3 + 1}};
    if (e % 4 == 0) entry["children_rates"] = Json::array({{{"price", 20}, {"age_category", "C1"}}});
    prices.push_back(entry);
  }
  return Json{{"prices", prices}};
}

std::string scalar(const std::string& sql) { return test::RawSqlite("pms.db").scalar_text(sql); }

// Every row of a price table in the order written, as "category|guests-or-age|price".
std::string rows_in_order(const std::string& table) {
  const char* key = table == "pms_rates" ? "guests" : "age_category";
  return scalar(fmt::format(
      "SELECT group_concat(r, ';') FROM (SELECT category || '|' || {} || '|' || price AS r FROM "
      "{} ORDER BY rowid)",
      key, table));
}

TEST_P(PriceLoadArraysTest, TheFailingEntryIsNamedAndTheDocumentLeavesNothing) {
  Json document = document_of(10000);
  document["prices"][7000]["date"] = "2025-02-30";
  Result<void> loaded = process_prices(document, wrapper);
  ASSERT_FALSE(loaded);
  const std::string expected =
      "Error executing PL/SQL block: ORA-01847: day of month must be between 1 and last day of "
      "month (price entry 7001: 2025-02-30, C7000, BAR)";
  EXPECT_EQ(loaded.reason(), expected);
  EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] " + expected));
  EXPECT_EQ(scalar("SELECT count(*) FROM pms_rates"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM pms_child_rates"), "0");

  EXPECT_TRUE(process_prices(document_of(3), wrapper)) << "the wrapper serves the next document";
  EXPECT_EQ(scalar("SELECT count(*) FROM pms_rates"), "4");
}

TEST_P(PriceLoadArraysTest, PricesAndChildRatesRunInTheDocumentsOrder) {
  // Later calls replace earlier rows of the same key: the survivors and the
  // order they were written in show the order the calls ran in.
  Json document = Json::parse(R"({"prices": [
    {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 100, "guests": 1,
     "children_rates": [{"price": 30, "age_category": "C1"}, {"price": 20, "age_category": "C2"}]},
    {"date": "2025-03-01", "category": "SGL", "ratecode": "BAR", "price": 80, "guests": 2},
    {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 110, "guests": 0,
     "children_rates": [{"price": 35, "age_category": "C1"}]},
    {"date": "2025-03-01", "category": "SGL", "ratecode": "BAR", "price": 85.5, "guests": 1,
     "children_rates": [{"price": 15, "age_category": "C3"}, {"price": 16, "age_category": "C3"},
                        {"price": 17, "age_category": "C2"}]},
    {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 120, "guests": 1}]})");
  ASSERT_TRUE(process_prices(document, wrapper));
  EXPECT_EQ(rows_in_order("pms_rates"),
            "SGL|2|80.0;SGL|0|85.5;SGL|1|85.5;DBL|0|120.0;DBL|1|120.0");
  EXPECT_EQ(rows_in_order("pms_child_rates"), "DBL|C2|20.0;DBL|C1|35.0;SGL|C3|16.0;SGL|C2|17.0");
  std::vector<std::string> messages = log.messages("INFO");
  auto built = std::find(messages.begin(), messages.end(),
                         "[VELTRIN] Built PL/SQL block with 5 price entries");
  auto done = std::find(messages.begin(), messages.end(),
                        "[VELTRIN] Successfully processed 5 price entries");
  ASSERT_NE(built, messages.end());
  ASSERT_NE(done, messages.end());
  EXPECT_LT(built, done);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, PriceLoadArraysTest,
    ::testing::Values(Driver{"Sandbox", [](const std::string& s) { return db::open_connection(s); }},
                      Driver{"OracleClient",
                             [](const std::string& s) { return test::open_fake_oci_connection(s); }}),
    driver_name);

class PriceLoadRoundTripsTest : public ::testing::Test {
 protected:
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> settings = std::make_shared<Config>("settings.ini");
};

TEST_F(PriceLoadRoundTripsTest, ATenThousandEntryDocumentCrossesTheNetworkAtMostTenTimes) {
  OracleEnvironment environment;
  environment.settings = settings;
  environment.open = [](const std::string& s) { return test::open_fake_oci_connection(s); };
  OracleWrapper wrapper{kConnectString, environment};
  ASSERT_TRUE(wrapper.connect());

  int before = Controls::round_trips();
  ASSERT_TRUE(process_prices(document_of(10000), wrapper));
  int trips = Controls::round_trips() - before;
  EXPECT_LE(trips, 10);
  EXPECT_GE(trips, 3) << "the probe, the calls and the commit each cross at least once";
  // 10,000 entries with guests 1, 2, 3 in turn: 3,334 of them written twice.
  EXPECT_EQ(test::RawSqlite("pms.db").scalar_text("SELECT count(*) FROM pms_rates"), "13334");
  EXPECT_EQ(test::RawSqlite("pms.db").scalar_text("SELECT count(*) FROM pms_child_rates"), "2500");
}

}  // namespace
}  // namespace veltrin
