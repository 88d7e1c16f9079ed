#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/settings/config.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

// One story in one test: the slot is process-wide, so its first call can only
// be seen once per process.
TEST(ConfigSlot, FirstCallMakesTheOneInstanceThatReloadRefreshesInPlace) {
  test::TempWorkingFolder folder;
  testing::internal::CaptureStdout();
  std::shared_ptr<Config> first = get_config();
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(std::filesystem::exists("settings.ini"));
  EXPECT_EQ(get_config(), first);

  test::write_file("settings.ini", "[settings]\nmonths = 5\n");
  EXPECT_EQ(get_config()->get("months"), "12");

  std::shared_ptr<Config> reloaded = reload_config();
  EXPECT_EQ(reloaded, first) << "every holder keeps the one store";
  EXPECT_EQ(first->get("months"), "5");

  test::write_file("settings.ini", "months = 5\n");
  EXPECT_THROW(reload_config(), std::runtime_error);
  EXPECT_EQ(get_config(), first);
  EXPECT_EQ(first->get("months"), "5") << "a failed reload keeps what was read before";
}

}  // namespace
}  // namespace veltrin
