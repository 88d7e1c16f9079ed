#include "util/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/file_mode.h"
#include "support/temp_folder.h"

namespace veltrin::files {
namespace {

using ::testing::HasSubstr;

class CreateOwnerOnlyTest : public ::testing::Test {
 protected:
  test::TempWorkingFolder folder_;
};

TEST_F(CreateOwnerOnlyTest, NewFileIsEmptyAndOwnerOnlyWhateverTheMask) {
  for (mode_t mask : {0000, 0022, 0077}) {
    test::ScopedUmask umask(mask);
    std::string file = "new-" + std::to_string(mask) + ".db";
    create_owner_only(file);
    ASSERT_TRUE(std::filesystem::exists(file)) << mask;
    EXPECT_EQ(std::filesystem::file_size(file), 0u) << mask;
    EXPECT_EQ(test::octal_mode(file), "600") << mask;
  }
}

TEST_F(CreateOwnerOnlyTest, ExistingFileKeepsItsContentAndMode) {
  test::write_file("kept.db", "content");
  std::filesystem::permissions("kept.db", std::filesystem::perms(0644));
  create_owner_only("kept.db");
  EXPECT_EQ(test::read_file("kept.db"), "content");
  EXPECT_EQ(test::octal_mode("kept.db"), "644");
}

TEST_F(CreateOwnerOnlyTest, FailureNamesTheFileAndTheCause) {
  try {
    create_owner_only("missing/new.db");
    FAIL() << "no error for a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("missing/new.db"));
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
  }
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

}  // namespace
}  // namespace veltrin::files
