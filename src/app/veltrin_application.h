#pragma once

#include <QApplication>

namespace veltrin {

// The toolkit application. An error that escapes one event handler is reported
// on the console and the event loop goes on.
class VeltrinApplication : public QApplication {
 public:
  VeltrinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override;

  // Whether a window or message box can be seen and answered: not on the
  // offscreen and minimal platforms.
  static bool shows_windows();
  // Whether the toolkit can start here: a platform is chosen, or the
  // default one has a display to connect to.
  static bool can_start();
};

}  // namespace veltrin
