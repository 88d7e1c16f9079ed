// The window benchmark's baseline: an empty Qt window of the program's size,
// ended by SIGTERM through the same stop watcher as the program.

#include <QApplication>
#include <QWidget>

#include "util/stop_requests.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  veltrin::stop_requests::watch(
      [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
  QWidget window;
  window.setWindowTitle("Empty window");
  window.resize(800, 600);
  window.show();
  return QApplication::exec();
}
