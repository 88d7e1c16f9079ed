#include "app/database_schema_tab.h"

namespace veltrin {

DatabaseSchemaTab::DatabaseSchemaTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {}

void DatabaseSchemaTab::update_progress() {}

}  // namespace veltrin
