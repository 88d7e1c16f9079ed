#include "app/veltrin_application.h"

#include <cstdio>
#include <exception>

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

}  // namespace veltrin
