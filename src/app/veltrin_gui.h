#pragma once

// The main window: composes the tabs, starts the background services in a
// fixed order and stops them once when the window closes.

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <memory>

#include "core/config.h"
#include "core/logger.h"
#include "core/task_queue.h"

namespace veltrin {

class VeltrinGUI : public QMainWindow {
  Q_OBJECT

 public:
  // Performs the start-up sequence; throws when a step fails (the caller
  // reports it and ends the process).
  VeltrinGUI();

  // Shows the window and runs the event loop until the window is destroyed.
  void run();

  // The shutdown sequence; a second call does nothing.
  void _on_closing();

  bool is_closing() const { return is_closing_; }
  const std::shared_ptr<Config>& config() const { return config_; }
  bool auto_start_server() const { return auto_start_server_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _set_app_icon();
  void _setup_menu();
  void _setup_main_layout();
  void _setup_status_bar();
  void _start_background_threads();
  void _schedule_gui_updates();
  void _update_status();
  void _update_time();

  std::shared_ptr<Config> config_;
  TaskQueue* task_queue_ = nullptr;
  LoggerManager* logger_manager_ = nullptr;
  bool is_closing_ = false;
  bool is_destroyed_ = false;
  bool auto_start_server_ = true;

  QTabWidget* notebook_ = nullptr;
  QPlainTextEdit* status_text_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* time_label_ = nullptr;
};

}  // namespace veltrin
