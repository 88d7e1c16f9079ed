#pragma once

#include <QWidget>

#include "app/window_context.h"

namespace veltrin {

class PriceExportTab : public QWidget {
  Q_OBJECT

 public:
  PriceExportTab(WindowContext& window, QWidget* parent);

  // Sets the deeper-logging check box without writing the setting.
  void set_deeper_logging(bool enabled);

  // Refresh tick: stops the progress bar once the task queued from this tab
  // has finished.
  void update_progress();

 private:
  WindowContext& window_;
};

}  // namespace veltrin
