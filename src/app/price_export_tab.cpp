/*
 * Adds a check box for the deeper_logging setting to the shared run-now tab and supplies the
 * factory for its price export task. The box starts from the stored setting, and a click writes it
 * back and notes the change in the pane. Code that changed the setting elsewhere moves the box
 * through set_deeper_logging.
 */
#include "app/price_export_tab.h"

#include <exception>

#include "app/ui_text.h"
#include "features/tasks.h"

namespace veltrin {
namespace {

bool deeper_logging_setting(const Config& config) {
  try {
    return config.get_deeper_logging();
  } catch (const std::exception&) {
    return false;  // a hand-broken value must not keep the window from opening
  }
}

}  // namespace

PriceExportTab::PriceExportTab(WindowContext& window, QWidget* parent)
    : OperationTab(
          window, parent,
          [&window] { return create_price_export_task(window.services().settings()); },
          "error_running_price_export") {
  deeper_logging_ = new QCheckBox(ui_text("enable_deeper_logging"), this);
  deeper_logging_->setObjectName("deeperLoggingCheckBox");
  deeper_logging_->setChecked(deeper_logging_setting(window.config()));
  // Only a click writes the setting; set_deeper_logging does not.
  connect(deeper_logging_, &QCheckBox::clicked, this,
          [this] { _on_price_export_deeper_logging_changed(); });
  // The row holds the button at 0 and a stretch at 1, so the gap goes in at 1 and the box at 2,
  // which pushes the stretch to 3.
  control_row()->insertSpacing(1, 20);
  control_row()->insertWidget(2, deeper_logging_);
}

void PriceExportTab::set_deeper_logging(bool enabled) { deeper_logging_->setChecked(enabled); }

void PriceExportTab::_on_price_export_deeper_logging_changed() {
  const bool enabled = deeper_logging_->isChecked();
  try {
    // Stored before the note is written: a throw here skips the note and goes to the error box.
    window_.config().set("deeper_logging", enabled ? "1" : "0");
    _log_to_price_export(QString("Deeper logging setting updated to: ") +
                         (enabled ? "Enabled" : "Disabled"));
  } catch (const std::exception& error) {
    window_._show_error(QString("Error saving deeper logging setting: ") +
                        QString::fromUtf8(error.what()));
  }
}

void PriceExportTab::_log_to_price_export(const QString& message) { log_to_pane(message); }

}  // namespace veltrin
