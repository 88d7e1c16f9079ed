#include "app/logs_tab.h"

namespace veltrin {

LogsTab::LogsTab(WindowContext& window, QWidget* parent) : QWidget(parent), window_(window) {}

void LogsTab::_refresh_logs_if_enabled() {}

}  // namespace veltrin
