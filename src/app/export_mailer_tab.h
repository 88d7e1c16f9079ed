#pragma once

// The export mailer tab: queues one run of the export mailer on demand.

#include <QWidget>

#include "app/operation_tab.h"
#include "app/window_context.h"

namespace veltrin {

class ExportMailerTab : public OperationTab {
  Q_OBJECT

 public:
  // "Запустить сейчас" queues an export mailer task.
  ExportMailerTab(WindowContext& window, QWidget* parent);
};

}  // namespace veltrin
