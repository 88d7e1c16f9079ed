#pragma once

// What a tab may ask of the main window. All calls run on the window's thread.

#include <QString>
#include <QWidget>

#include "app/dialogs.h"
#include "core/services.h"
#include "core/settings/config.h"

namespace veltrin {

class WindowContext {
 public:
  virtual ~WindowContext() = default;

  // The services' settings store: every settings read and write of the window.
  virtual Config& config() = 0;
  // Reads settings.ini again into that store. Raises like Config::reload().
  virtual Config& reload_config() = 0;
  virtual Services& services() = 0;
  virtual Dialogs& dialogs() = 0;

  // The error box (title "Ошибка").
  virtual void _show_error(const QString& message) = 0;
  // Status line, Veltrin status pane and server buttons, at once.
  virtual void _update_status() = 0;
  // Attaches the window's tooltip to `widget`; an empty text attaches nothing.
  virtual void _add_tooltip(QWidget* widget, const QString& text) = 0;
  // Sets the price export tab's deeper-logging check box without writing the setting.
  virtual void set_price_export_deeper_logging(bool enabled) = 0;
};

}  // namespace veltrin
