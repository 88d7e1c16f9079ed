/*
 * Checks the file helpers on real files, in a working folder that is fresh for each test so that
 * short relative names suffice. One group covers creating and overwriting single files, with their
 * modes and error texts. The other covers replacing a file by a copy and clearing away temporary
 * files left beside it.
 */
#include "util/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  if (!test::has_permission_bits()) GTEST_SKIP() << test::kNoPermissionBitsReason;
  // Mask 0000 takes no bits away, so there the 600 must come from the mode asked for at creation.
  // The mask is printed in decimal, so 0022 gives new-18.db and 0077 gives new-63.db: each round
  // creates its own file.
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
  if (!test::has_permission_bits()) GTEST_SKIP() << test::kNoPermissionBitsReason;
  test::write_file("kept.db", "content");
  // 644 differs from the 600 of a new file, so a call that reset the mode of an existing file
  // would show.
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
#ifdef _WIN32
    EXPECT_THAT(error.what(), HasSubstr("not found"));
#else
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
#endif
  }
  // The missing parent folder must not be created on the way to the error.
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

// A fixed-length record rewritten in place: the old bytes are replaced from the
// start, a new file is made owner-only, and a failure names the file.
TEST_F(CreateOwnerOnlyTest, OverwriteInPlaceReplacesTheStartAndNamesTheFileOnFailure) {
  overwrite_in_place("mark", "00000000000000000100\n");
  EXPECT_EQ(test::read_file("mark"), "00000000000000000100\n");
  if (test::has_permission_bits()) {
    EXPECT_EQ(test::octal_mode("mark"), "600");
  }
  // Both records have the same length, so no tail of the first can remain behind the second.
  overwrite_in_place("mark", "00000000000000000200\n");
  EXPECT_EQ(test::read_file("mark"), "00000000000000000200\n");
  // The inner handler checks the text and throws again, so that the outer check still sees the
  // type. A call that raises nothing fails here too.
  EXPECT_THROW(
      {
        try {
          overwrite_in_place("missing/mark", "1\n");
        } catch (const std::runtime_error& error) {
          EXPECT_THAT(error.what(), HasSubstr("missing/mark"));
          throw;
        }
      },
      std::runtime_error);
}

class ReplacedFilesTest : public ::testing::Test {
 protected:
  // Starts empty for each test, which the count of files after the copy relies on.
  test::TempWorkingFolder folder_;
};

TEST_F(ReplacedFilesTest, ACopyReplacesTheTargetWholeAndTakesTheSourcesTime) {
  test::write_file("ip_access.json", "new content");
  // Whole seconds: Windows keeps file times in steps of 100 ns.
  const auto modified = std::chrono::time_point_cast<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(30));
  // Set after the write, which would otherwise move the time to now. Thirty hours back, it cannot
  // be confused with the time at which the copy is made.
  std::filesystem::last_write_time("ip_access.json", modified);
  test::write_file("ip_access.json.backup", "old content");
  {
    // A reader that holds the old copy open keeps reading it whole: the new
    // copy arrives by a rename, not by rewriting the file in place.
    std::ifstream reader("ip_access.json.backup", std::ios::binary);
#ifdef _WIN32
    // Windows refuses the rename while the reader holds the file: the copy
    // fails and the old one stays as it was, until the reader lets go.
    EXPECT_THROW(copy_keeping_times("ip_access.json", "ip_access.json.backup"), std::runtime_error);
    EXPECT_EQ(test::read_file("ip_access.json.backup"), "old content");
    reader.close();
    copy_keeping_times("ip_access.json", "ip_access.json.backup");
#else
    copy_keeping_times("ip_access.json", "ip_access.json.backup");
    // The stream is read only now, after the copy, through the handle opened before it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old content");
#endif
  }
  EXPECT_EQ(test::read_file("ip_access.json.backup"), "new content");
  EXPECT_EQ(std::filesystem::last_write_time("ip_access.json.backup"), modified);
  // Each entry that exists adds one: the source and its backup make 2, and a leftover temporary
  // file would make 3.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) files += entry.exists();
  EXPECT_EQ(files, 2) << "no temporary file is left";
  // A source that cannot be read must fail before the target is touched.
  EXPECT_THROW(copy_keeping_times("missing", "ip_access.json.backup"), std::exception);
  EXPECT_EQ(test::read_file("ip_access.json.backup"), "new content");
}

TEST_F(ReplacedFilesTest, OnlyTheTemporaryFilesOfTheGivenFileAreRemovedAsStale) {
  // A stale name is the file's own name, a dot, digits only, then .tmp. So 123 and a twenty-digit
  // number go, while 12a, a missing number, and a longer or different file name before the number
  // stay.
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"settings.ini.123.tmp", true},  {"settings.ini.18446744073709551615.tmp", true},
      {"settings.ini", false},         {"settings.ini.tmp", false},
      {"settings.ini.12a.tmp", false}, {"settings.ini.backup.7.tmp", false},
      {"other.ini.5.tmp", false},      {"xsettings.ini.5.tmp", false},
  };
  // All the files exist before the single call, so one pass has to tell them apart.
  for (const auto& c : cases) test::write_file(c.name, "x");
  remove_stale_temporaries("settings.ini");
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.name), !c.removed) << c.name;
  remove_stale_temporaries("missing-folder/settings.ini");  // never raises
}

}  // namespace
}  // namespace veltrin::files
