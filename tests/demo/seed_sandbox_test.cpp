// The demo seed tool run as its own process, as the run command runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/db/open_connection.h"
#include "support/file_mode.h"
#include "support/program_run.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using ::testing::HasSubstr;

// The path is built from the source folder because the tests work in a temporary folder, where a
// relative path would not find the seed.
const std::string kDemoSeed = std::string(VELTRIN_SOURCE_DIR) + "/demo/sandbox_seed.sql";

// The database name is relative, so the tool creates pms.db in the current folder, which is the
// one folder_entries lists.
test::FinishedProgram seed(const std::string& seed_file) {
  return test::run_program(VELTRIN_DEMO_SEED, {"pms.db", "demo", "secret", seed_file});
}

std::set<std::string> folder_entries() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

// Returns the first column of the first row. A query without rows throws from value(), which fails
// the test instead of comparing against a made-up value.
db::Value scalar(db::Connection& connection, const std::string& sql) {
  auto cursor = connection.cursor();
  cursor->execute(sql);
  return cursor->fetchone().value().front();
}

class SeedToolTest : public ::testing::Test {
 protected:
  test::TempWorkingFolder folder_;
};

TEST_F(SeedToolTest, MakesAnOwnerOnlySandboxHoldingTheDemoData) {
  // Under mask 022 an ordinary new file would come out as 644, so finding 600 below shows that the
  // tool narrows the mode itself.
  test::ScopedUmask usual_mask(022);
  test::FinishedProgram run = seed(kDemoSeed);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Sandbox pms.db ready"));
  // Comparing the whole listing also catches side files left next to the database.
  EXPECT_EQ(folder_entries(), std::set<std::string>{"pms.db"});
  if (test::has_permission_bits()) {
    EXPECT_EQ(test::octal_mode("pms.db"), "600");
  }

  auto connection = db::open_connection("demo/secret@sandbox:pms.db");
  EXPECT_EQ(scalar(*connection, "SELECT wuss_value FROM wuss WHERE wuss_name = 'Hotelid'"),
            db::Value("Grand Hotel Demo, Moscow"));
  EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM pms_rates"),
            db::Value(std::int64_t{366 * 18}));
  EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM pms_child_rates"),
            db::Value(std::int64_t{366 * 8}));
  // Today plus 365 days is the 366th day counting today as the first, so this asks for a price at
  // the far end of a 366-day span.
  EXPECT_NE(scalar(*connection,
                   "SELECT m_qxpricejson(strftime('%d.%m.%Y', 'now', 'localtime', '+365 days')) "
                   "FROM dual"),
            db::Value());
}

TEST_F(SeedToolTest, FailsClearlyAndLeavesNoSandboxBehind) {
  // The first statement is valid and the second is not, so the run fails after a row has already
  // gone in.
  test::write_file("bad.sql",
                   "INSERT INTO wuss (wuss_name, wuss_value) VALUES ('Hotelid', 'Half');\n"
                   "INSERT INTO no_such_table VALUES (1);\n");
  // The closing parenthesis of VALUES is missing, so the very first statement fails.
  test::write_file("unfinished.sql",
                   "INSERT INTO wuss (wuss_name, wuss_value)\n"
                   "VALUES ('Hotelid', 'Half';\n");
  struct Case {
    std::string seed_file;
    std::vector<std::string> message_parts;
  };
  const std::vector<Case> cases = {
      {"missing.sql", {"cannot read the seed file missing.sql"}},
      {"bad.sql", {"seeding pms.db from bad.sql failed", "statement 2", "ORA-00942"}},
      {"unfinished.sql", {"seeding pms.db from unfinished.sql failed", "statement 1", "ORA-"}},
  };
  for (const Case& c : cases) {
    test::FinishedProgram run = seed(c.seed_file);
    EXPECT_EQ(run.exit_code, 1) << c.seed_file;
    for (const std::string& part : c.message_parts)
      EXPECT_THAT(run.output, HasSubstr(part)) << c.seed_file;
    // Only the two inputs may remain after each case, which also keeps the next case from meeting
    // a leftover pms.db. The parentheses around the set keep the macro from splitting its
    // arguments at the comma.
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"bad.sql", "unfinished.sql"}))
        << c.seed_file;
  }
}

TEST_F(SeedToolTest, RefusesAnExistingFileAndLeavesItAlone) {
  ASSERT_EQ(seed(kDemoSeed).exit_code, 0);
  std::string before = test::read_file("pms.db");

  test::FinishedProgram run = seed(kDemoSeed);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.output, HasSubstr("pms.db exists already"));
  // Comparing the full contents shows that the refused run changed nothing in the file, not merely
  // that the file still exists.
  EXPECT_EQ(test::read_file("pms.db"), before);
  EXPECT_EQ(folder_entries(), std::set<std::string>{"pms.db"});
}

}  // namespace
}  // namespace veltrin
