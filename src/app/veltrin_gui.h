#pragma once

#include <QMainWindow>

namespace veltrin {

class VeltrinGUI : public QMainWindow {
  Q_OBJECT

 public:
  VeltrinGUI();
  // Runs the event loop until the window has been destroyed.
  void run();
};

}  // namespace veltrin
