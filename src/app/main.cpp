#include <QApplication>

#include "app/veltrin_gui.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  veltrin::VeltrinGUI window;
  window.run();
  return 0;
}
