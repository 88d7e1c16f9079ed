#pragma once

#include <QApplication>

namespace veltrin {

// The toolkit application. An error that escapes one event handler is reported
// on the console and the event loop goes on.
class VeltrinApplication : public QApplication {
 public:
  VeltrinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace veltrin
