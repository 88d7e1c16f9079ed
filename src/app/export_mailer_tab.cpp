#include "app/export_mailer_tab.h"

#include "features/tasks.h"

namespace veltrin {

ExportMailerTab::ExportMailerTab(WindowContext& window, QWidget* parent)
    : OperationTab(
          window, parent, [] { return create_export_mailer_task(); },
          "error_running_export_mailer") {}

void ExportMailerTab::_run_export_mailer() { run_now(); }

void ExportMailerTab::_log_to_export_mailer(const QString& message) { log_to_pane(message); }

}  // namespace veltrin
