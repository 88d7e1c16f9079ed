#include "app/export_mailer_tab.h"

namespace veltrin {

ExportMailerTab::ExportMailerTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {}

void ExportMailerTab::update_progress() {}

}  // namespace veltrin
