#include "app/veltrin_gui.h"

#include <QApplication>

namespace veltrin {

VeltrinGUI::VeltrinGUI() {
  setWindowTitle("Veltrin v3.0");
  resize(800, 600);
  setMinimumSize(700, 500);
}

void VeltrinGUI::run() {
  show();
  QApplication::exec();
}

}  // namespace veltrin
