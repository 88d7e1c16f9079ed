#include "app/price_export_tab.h"

namespace veltrin {

PriceExportTab::PriceExportTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {}

void PriceExportTab::update_progress() {}

void PriceExportTab::set_deeper_logging(bool) {}

}  // namespace veltrin
