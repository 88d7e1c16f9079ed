/*
 * Keeps the event loop running past exceptions thrown in handlers, and answers what the current
 * platform can display.
 */
#include "app/veltrin_application.h"

#include <cstdio>
#include <exception>

#include "util/environment.h"

namespace veltrin {

bool VeltrinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    std::printf("Error in event handler: %s\n", error.what());
  } catch (...) {
    std::printf("Error in event handler: unknown error\n");
  }
  std::fflush(stdout);
  return false;
}

bool VeltrinApplication::shows_windows() {
  QString platform = platformName();
  return platform != "offscreen" && platform != "minimal";
}

bool VeltrinApplication::can_start() {
  // Reads only the environment, so it can be asked before an application object exists, unlike
  // shows_windows(), which needs the platform already loaded.
  return !environment::get_variable("QT_QPA_PLATFORM").value_or("").empty() ||
         environment::has_display();
}

}  // namespace veltrin
