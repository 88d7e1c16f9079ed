#pragma once

#include <QWidget>

#include "app/window_context.h"

namespace veltrin {

class DatabaseSchemaTab : public QWidget {
  Q_OBJECT

 public:
  DatabaseSchemaTab(WindowContext& window, QWidget* parent);

  // Refresh tick: stops the progress bar once the task queued from this tab
  // has finished.
  void update_progress();

 private:
  WindowContext& window_;
};

}  // namespace veltrin
