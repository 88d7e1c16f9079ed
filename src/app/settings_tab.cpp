#include "app/settings_tab.h"

namespace veltrin {

SettingsTab::SettingsTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {}

}  // namespace veltrin
