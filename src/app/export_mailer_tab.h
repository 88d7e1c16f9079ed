#pragma once

// The export mailer tab: queues one run of the export mailer on demand.

#include <QWidget>

#include "app/operation_tab.h"
#include "app/window_context.h"

namespace veltrin {

class ExportMailerTab : public OperationTab {
  Q_OBJECT

 public:
  ExportMailerTab(WindowContext& window, QWidget* parent);

  // "Запустить сейчас": queues an export mailer task.
  void _run_export_mailer();
  void _log_to_export_mailer(const QString& message);

  const std::optional<clock::TimePoint>& last_export_mailer_run() const { return last_run(); }
};

}  // namespace veltrin
