/*
 * Hands the shared operation tab a factory that builds a new export mailer task from the window's
 * settings and outbox.
 */
#include "app/export_mailer_tab.h"

#include "features/tasks.h"

namespace veltrin {

ExportMailerTab::ExportMailerTab(WindowContext& window, QWidget* parent)
    : OperationTab(
          window, parent,
          [&window] {
            return create_export_mailer_task(window.services().settings(),
                                             window.services().outbox());
          },
          "error_running_export_mailer") {}

}  // namespace veltrin
