#pragma once

#include <QWidget>

#include "app/window_context.h"

namespace veltrin {

class SettingsTab : public QWidget {
  Q_OBJECT

 public:
  SettingsTab(WindowContext& window, QWidget* parent);

 private:
  WindowContext& window_;
};

}  // namespace veltrin
