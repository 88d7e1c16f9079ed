/*
 * Checks that an exception thrown in one Qt event handler is printed to standard output and leaves
 * the event loop running for the handlers due after it.
 */
#include "app/veltrin_application.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>

namespace veltrin {
namespace {

TEST(VeltrinApplication, AnErrorInOneHandlerIsReportedAndTheLoopGoesOn) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "veltrin_application_test";
  char* argv[] = {name, nullptr};
  VeltrinApplication application(argc, argv);
  bool later_handler_ran = false;
  QTimer::singleShot(0, &application, [] { throw std::runtime_error("handler broke"); });
  // Due 20 ms after the throwing timer, so it runs, and quits the loop with status 0, only if
  // exec() survived the exception.
  QTimer::singleShot(20, &application, [&] {
    later_handler_ran = true;
    QApplication::quit();
  });
  testing::internal::CaptureStdout();
  int status = QApplication::exec();
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(later_handler_ran);
  EXPECT_NE(output.find("Error in event handler: handler broke"), std::string::npos) << output;
}

}  // namespace
}  // namespace veltrin
