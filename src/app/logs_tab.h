#pragma once

#include <QWidget>

#include "app/window_context.h"

namespace veltrin {

class LogsTab : public QWidget {
  Q_OBJECT

 public:
  LogsTab(WindowContext& window, QWidget* parent);

  // Refresh tick: reloads the log view while auto-refresh is on.
  void _refresh_logs_if_enabled();

 private:
  WindowContext& window_;
};

}  // namespace veltrin
