/*
 * Fetches one day's prices from a sandbox database and checks the three ways this can end: a text
 * of records, success with nothing in it, or the database's own refusal. Each test creates the
 * sandbox and adds a single rate to it. Every case then connects through a wrapper of its own,
 * with the password under test, and compares the result with the logged lines.
 */
#include "features/price_day_source.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/open_connection.h"
#include "features/text_preview.h"
#include "support/log_capture.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

// A PMS sandbox made with the password "demo" that holds one rate, on 01.03.2025.
class PriceDaySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening the sandbox creates pms.db with the table that the insert below needs. The
    // connection is closed again before the file is written to directly.
    db::open_connection("veltrin/demo@sandbox:pms.db")->close();
    test::RawSqlite("pms.db").exec(
        "INSERT INTO pms_rates VALUES ('2025-03-01', 'Люкс', 'BAR', 1, 100)");
  }

  // The password reaches the database only through the connect string in the shared config, so
  // each call changes that setting for later users of it too.
  std::unique_ptr<OracleWrapper> wrapper(const std::string& password) {
    config->set("oracleconnectstring", "veltrin/" + password + "@sandbox:pms.db");
    OracleEnvironment environment;
    environment.settings = config;
    environment.logger = log.logger("ORACLE");
    return create_oracle_wrapper(environment);
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
  ComponentLogger logger = log.logger("PRICE");
  std::shared_ptr<Config> config = std::make_shared<Config>("settings.ini");
};

TEST_F(PriceDaySourceTest, ADayGivesItsTextNothingOrTheDatabasesRefusal) {
  struct Case {
    const char* password;
    const char* day;
    std::optional<std::size_t> records;  // absent: no value
    std::optional<std::string> failure;
    const char* line;
    const char* level;
  };
  // An empty day is not a failure: both fields are absent and the fetch succeeds without a value.
  // The refused login logs the same warning as an empty day, so only the returned result tells the
  // two apart.
  const Case cases[] = {
      {"demo", "01.03.2025", 1, std::nullopt, "[PRICE] Successfully fetched ", "INFO"},
      {"demo", "02.03.2025", std::nullopt, std::nullopt,
       "[PRICE] No price data returned from Oracle for date: 02.03.2025", "WARNING"},
      {"Not-Demo-Pw", "01.03.2025", std::nullopt,
       "ORA-01017: invalid username/password; logon denied",
       "[PRICE] No price data returned from Oracle for date: 01.03.2025", "WARNING"},
  };
  for (const Case& c : cases) {
    auto database = wrapper(c.password);
    // The source works on the wrapper it is given here, so database has to stay alive until the
    // fetch is done.
    PriceDaySource source(*database, logger);
    Result<std::optional<std::string>> day = source.fetch(c.day);
    EXPECT_TRUE(log.contains(
        "INFO", std::string("[PRICE] Fetching price data from Oracle for date: ") + c.day));
    EXPECT_TRUE(log.contains_prefix(c.level, c.line)) << c.day << " " << c.password;
    if (c.failure) {
      ASSERT_FALSE(day) << c.password;
      EXPECT_EQ(day.reason(), *c.failure);
      EXPECT_EQ(day.kind(), FailureKind::refused);
      // The refused password is a string found nowhere else, so a count of zero shows it was kept
      // out of the log.
      EXPECT_EQ(log.count_containing(c.password), 0);
      continue;
    }
    ASSERT_TRUE(day) << day.reason();
    // The outer result says whether the fetch worked, and the optional inside it whether the day
    // had any prices. Hence the double dereference below.
    ASSERT_EQ(day->has_value(), c.records.has_value()) << c.day;
    if (c.records) {
      auto records = nlohmann::ordered_json::parse(**day);
      ASSERT_EQ(records.size(), *c.records);
      EXPECT_EQ(records[0]["category"], "Люкс");
      // The expected number comes from character_count, not size(), which would count a Cyrillic
      // letter as two.
      EXPECT_TRUE(log.contains("INFO", "[PRICE] Successfully fetched " +
                                           std::to_string(character_count(**day)) +
                                           " bytes of price data for date: 01.03.2025"));
    }
    database->disconnect();
  }
}

}  // namespace
}  // namespace veltrin
