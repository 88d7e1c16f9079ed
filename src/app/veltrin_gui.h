#pragma once

// The main window: composes the tabs and drives the services' start-up and
// shutdown; it stops them once when the window closes.

#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/database_schema_tab.h"
#include "app/dialogs.h"
#include "app/export_mailer_tab.h"
#include "app/ip_management_tab.h"
#include "app/logs_tab.h"
#include "app/price_export_tab.h"
#include "app/settings_tab.h"
#include "app/task_outcomes.h"
#include "app/veltrin_tab.h"
#include "app/window_context.h"
#include "core/services.h"
#include "core/settings/config.h"

namespace veltrin {

// When the start-up steps that the window's first paint does not need run: in
// the constructor, or once the window has painted (show_and_finish_start_up).
enum class StartUp { at_once, after_first_paint };

class VeltrinGUI : public QMainWindow, public WindowContext {
  Q_OBJECT

 public:
  // Performs the start-up sequence over the services `sources` gives; throws
  // when a step fails (the caller reports it and ends the process). Boxes and
  // file choosers go through `dialogs`. With StartUp::after_first_paint the
  // constructor makes the services (instance lock, settings, log) and what
  // the first paint shows: the menu, the tab captions with the first tab, the
  // status bar; the other tabs, the journal's outcomes, the services' start,
  // the server's auto-start, the icon and the first refresh come after it.
  explicit VeltrinGUI(ServiceSources sources,
                      std::unique_ptr<Dialogs> dialogs = std::make_unique<MessageBoxDialogs>(),
                      StartUp start_up = StartUp::at_once);

  // Shows the window; then, when start-up waits for the first paint, waits
  // for it (at most kFirstPaintWait, for a platform that never paints) and
  // performs the rest, throwing like the constructor. Nothing more once a
  // shutdown has begun.
  void show_and_finish_start_up();
  static constexpr std::chrono::milliseconds kFirstPaintWait{1000};

  // Shows the window (as show_and_finish_start_up() unless done) and runs the
  // event loop until the window is destroyed; returns at once after a
  // shutdown that came first.
  void run();

  // The shutdown sequence; a second call does nothing.
  void _on_closing();
  // Called once the shutdown has stopped the services and let go of the
  // working folder, before the window itself goes (the service takes the
  // work back there, with no wait for the window's own teardown).
  void set_after_services_stopped(std::function<void()> then) { after_stop_ = std::move(then); }

  // One refresh tick: status and clock, then the next tick is armed in a
  // second unless shutdown has begun.
  void _schedule_gui_updates();

  // Information boxes of the Help menu; `tab_name` is one of the seven tab
  // names (veltrin, export_mailer, ..., logs).
  void _show_about();
  void _show_help(const std::string& tab_name);

  bool is_closing() const { return is_closing_; }
  const std::shared_ptr<Config>& config_instance() const { return config_; }
  // The auto-start check box of the Veltrin tab.
  bool auto_start_server() const { return veltrin_tab_->auto_start_server_var(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  Config& config() override { return *config_; }
  Config& reload_config() override;
  Services& services() override { return services_; }
  Dialogs& dialogs() override { return *dialogs_; }
  void _show_error(const QString& message) override;
  // Status line, Veltrin status pane and server buttons from the queue,
  // scheduler and server state; none of those calls waits for a running task.
  // Without a scheduler the line says "Scheduler: Stopped" and the pane shows
  // its status as None. A failure shows the error box and leaves line and pane
  // as they were.
  void _update_status() override;
  void _add_tooltip(QWidget* widget, const QString& text) override;
  void set_price_export_deeper_logging(bool enabled) override;

 private:
  void _set_app_icon();
  void _setup_menu();
  void _setup_main_layout();
  // The tabs after the first, in the places their captions hold.
  void _setup_other_tabs();
  void _finish_start_up();
  void _wait_for_first_paint();
  void _setup_status_bar();
  void _start_background_threads();
  void _auto_start_server_if_enabled();
  void _update_time();
  // Where each kind stood when the program last ran, from what the journal
  // holds: the tabs' last-run labels and pane lines and the status line's
  // failed and waiting kinds. Runs before the services start, so that no run
  // is both read here and told by the queue.
  void _restore_outcomes();
  // Refresh tick: the outcomes of runs that ended reach their tabs, and the
  // Veltrin tab's list of documents follows the journal.
  void _show_outcomes();
  // The run's line and last-run label in its kind's tab, when it has one.
  void show_in_tab(const TaskRunRecord& run, clock::TimePoint noted_at);
  // The status line's failed and waiting kinds after `run`.
  void note_standing(const TaskRunRecord& run);
  // " | Сбой: ExportMailer 2025-03-01 08:05:09" per kind whose last run failed.
  QString failures_text() const;

  Services services_;
  std::unique_ptr<Dialogs> dialogs_;
  std::shared_ptr<Config> config_;
  bool is_closing_ = false;
  bool is_destroyed_ = false;
  bool start_up_finished_ = false;
  std::function<void()> after_stop_;

  QTabWidget* notebook_ = nullptr;
  VeltrinTab* veltrin_tab_ = nullptr;
  ExportMailerTab* export_mailer_tab_ = nullptr;
  PriceExportTab* price_export_tab_ = nullptr;
  DatabaseSchemaTab* database_schema_tab_ = nullptr;
  IpManagementTab* ip_management_tab_ = nullptr;
  SettingsTab* settings_tab_ = nullptr;
  LogsTab* logs_tab_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* time_label_ = nullptr;
  QTimer* refresh_timer_ = nullptr;
  std::shared_ptr<TaskOutcomes> outcomes_;
  // Kinds whose last finished run failed, with the moment it ended.
  std::map<std::string, double> failing_;
  // Kinds whose last run ended with mails kept to be sent again, and when.
  std::map<std::string, double> waiting_;
};

}  // namespace veltrin
