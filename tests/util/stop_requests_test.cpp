#include "util/stop_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "support/program_run.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// Ctrl-C reaches the handler on the watcher's thread instead of ending the
// process. One watch per process: this is the only test here.
TEST(StopRequestsTest, CtrlCCallsTheHandlerInsteadOfEndingTheProcess) {
  std::promise<void> stopped;
  std::future<void> told = stopped.get_future();
  stop_requests::watch([&stopped] {
    try {
      stopped.set_value();
    } catch (const std::future_error&) {
      // a second request: already told
    }
  });
  std::string why;
  if (!test::send_ctrl_c_to_self(why)) GTEST_SKIP() << why;
  EXPECT_EQ(told.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace veltrin
