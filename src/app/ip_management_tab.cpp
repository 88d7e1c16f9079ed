#include "app/ip_management_tab.h"

namespace veltrin {

IpManagementTab::IpManagementTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {}

}  // namespace veltrin
