#pragma once

// The price export tab: queues one run of the price export on demand and
// switches its detailed logging.

#include <QCheckBox>
#include <QWidget>

#include "app/operation_tab.h"
#include "app/window_context.h"

namespace veltrin {

class PriceExportTab : public OperationTab {
  Q_OBJECT

 public:
  // The check box starts from the setting deeper_logging (unreadable: off);
  // "Запустить сейчас" queues a price export task.
  PriceExportTab(WindowContext& window, QWidget* parent);

  // Sets the deeper-logging check box without writing the setting.
  void set_deeper_logging(bool enabled);

  // The check box was clicked: stores its state in settings.ini at once.
  void _on_price_export_deeper_logging_changed();
  void _log_to_price_export(const QString& message);

 private:
  QCheckBox* deeper_logging_ = nullptr;
};

}  // namespace veltrin
