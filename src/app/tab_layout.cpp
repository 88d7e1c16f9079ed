/*
 * Builds the group boxes and the vertical stacking that tabs are laid out with. status_frame wraps
 * its pane in a layout and hands that to labelled_frame, and each widget placed here ends up under
 * a Qt parent that deletes it.
 */
#include "app/tab_layout.h"

#include <QVBoxLayout>

#include "app/ui_text.h"

namespace veltrin {

QGroupBox* labelled_frame(const QString& caption, const QString& object_name, QLayout* content,
                          QWidget* parent) {
  auto* frame = new QGroupBox(caption, parent);
  frame->setObjectName(object_name);
  content->setContentsMargins(10, 10, 10, 10);
  // Installing the layout gives it to the frame and makes the widgets in it the frame's children,
  // so callers may create those without a parent.
  frame->setLayout(content);
  return frame;
}

QGroupBox* status_frame(TextPane* pane, QWidget* tab) {
  pane->setObjectName("statusPlainTextEdit");
  auto* content = new QVBoxLayout;
  content->addWidget(pane);
  return labelled_frame(ui_text("status"), "statusGroupBox", content, tab);
}

void stack_frames(QWidget* tab, QWidget* top, QWidget* middle, QWidget* bottom) {
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  layout->addWidget(top);
  layout->addWidget(middle, 1);
  layout->addWidget(bottom);
}

}  // namespace veltrin
