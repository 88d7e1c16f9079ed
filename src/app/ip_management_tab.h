#pragma once

#include <QWidget>

#include "app/window_context.h"

namespace veltrin {

class IpManagementTab : public QWidget {
  Q_OBJECT

 public:
  IpManagementTab(WindowContext& window, QWidget* parent);

 private:
  WindowContext& window_;
};

}  // namespace veltrin
