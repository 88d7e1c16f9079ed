#include "app/veltrin_gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "gui/translations.h"
#include "util/clock.h"
#include "util/value_notation.h"

namespace veltrin {

namespace {

QString text(std::string_view key) { return QString::fromStdString(get_text(key)); }

}  // namespace

VeltrinGUI::VeltrinGUI(ServiceSources sources, std::unique_ptr<Dialogs> dialogs)
    : services_(std::move(sources)), dialogs_(std::move(dialogs)) {
  setWindowTitle(text("title"));
  resize(800, 600);
  setMinimumSize(700, 500);
  _set_app_icon();

  services_.create();
  config_ = services_.reload_settings();
  auto_start_server_ = config_->get_int("auto_start_server", "settings", 1) == 1;

  _setup_menu();
  _setup_main_layout();
  _setup_status_bar();
  _start_background_threads();
  _auto_start_server_if_enabled();
  refresh_timer_ = new QTimer(this);
  refresh_timer_->setObjectName("refreshTimer");
  refresh_timer_->setSingleShot(true);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { _schedule_gui_updates(); });
  _schedule_gui_updates();
}

void VeltrinGUI::run() {
  show();
  QApplication::exec();
}

void VeltrinGUI::_set_app_icon() {
  const QString candidates[] = {"logo.ico", QApplication::applicationDirPath() + "/logo.ico"};
  for (const QString& candidate : candidates) {
    if (!QFileInfo::exists(candidate)) continue;
    QIcon icon(candidate);
    if (!icon.isNull()) setWindowIcon(icon);
    return;
  }
}

void VeltrinGUI::_setup_menu() {
  QMenu* file_menu = menuBar()->addMenu(text("menu_file"));
  file_menu->setObjectName("fileMenu");
  QAction* exit_action = file_menu->addAction(text("menu_exit"));
  exit_action->setObjectName("exitAction");
  connect(exit_action, &QAction::triggered, this, [this] { _on_closing(); });
}

void VeltrinGUI::_setup_main_layout() {
  notebook_ = new QTabWidget(this);
  notebook_->setObjectName("notebookTabWidget");
  veltrin_tab_ = new VeltrinTab(notebook_);
  notebook_->addTab(veltrin_tab_, text("tab_veltrin"));
  export_mailer_tab_ = new ExportMailerTab(*this, notebook_);
  notebook_->addTab(export_mailer_tab_, text("tab_export_mailer"));
  price_export_tab_ = new PriceExportTab(*this, notebook_);
  notebook_->addTab(price_export_tab_, text("tab_price_export"));
  database_schema_tab_ = new DatabaseSchemaTab(*this, notebook_);
  notebook_->addTab(database_schema_tab_, text("tab_database_schema"));
  ip_management_tab_ = new IpManagementTab(*this, notebook_);
  notebook_->addTab(ip_management_tab_, text("tab_ip_management"));
  settings_tab_ = new SettingsTab(*this, notebook_);
  notebook_->addTab(settings_tab_, text("tab_settings"));
  logs_tab_ = new LogsTab(*this, notebook_);
  notebook_->addTab(logs_tab_, text("tab_logs"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->addWidget(notebook_);
  setCentralWidget(central);
}

void VeltrinGUI::_setup_status_bar() {
  status_label_ = new QLabel(text("status_ready"), this);
  status_label_->setObjectName("statusLabel");
  status_label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  time_label_ = new QLabel(this);
  time_label_->setObjectName("timeLabel");
  time_label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  statusBar()->addWidget(status_label_, 1);
  statusBar()->addPermanentWidget(time_label_);
}

void VeltrinGUI::_start_background_threads() { services_.start(); }

// The pane's lines are replaced by the first refresh; the server's own log
// lines are the lasting record.
void VeltrinGUI::_auto_start_server_if_enabled() {
  if (!auto_start_server_) return;
  QString pane = "Auto-starting server as configured...\n";
  try {
    pane += services_.start_server() ? "Server auto-started successfully"
                                     : "Failed to auto-start server";
  } catch (const std::exception& error) {
    pane += QString("Error during server auto-start: ") + error.what();
  }
  veltrin_tab_->set_status_text(pane);
}

void VeltrinGUI::_schedule_gui_updates() {
  if (is_closing_) return;
  _update_status();
  _update_time();
  logs_tab_->_refresh_logs_if_enabled();
  export_mailer_tab_->update_progress();
  price_export_tab_->update_progress();
  database_schema_tab_->update_progress();
  refresh_timer_->start(1000);
}

void VeltrinGUI::_update_status() {
  nlohmann::ordered_json queue_status = services_.task_queue().get_status();
  status_label_->setText(QString::fromStdString(
      "Queue: " + std::to_string(queue_status["queue_length"].get<long long>()) + " tasks"));
  veltrin_tab_->set_status_text(
      QString::fromStdString("Queue Status:\n" + to_inline_notation(queue_status)));
}

Config& VeltrinGUI::reload_config() {
  config_ = services_.reload_settings();
  return *config_;
}

void VeltrinGUI::_show_error(const QString& message) {
  dialogs_->error(this, text("error"), message);
}

void VeltrinGUI::_add_tooltip(QWidget* widget, const QString& tooltip) {
  if (!tooltip.isEmpty()) widget->setToolTip(tooltip);
}

void VeltrinGUI::set_price_export_deeper_logging(bool enabled) {
  price_export_tab_->set_deeper_logging(enabled);
}

void VeltrinGUI::_update_time() {
  time_label_->setText(
      QString::fromStdString(clock::format_local(clock::now(), "%Y-%m-%d %H:%M:%S")));
}

void VeltrinGUI::_on_closing() {
  if (is_closing_) return;
  is_closing_ = true;
  try {
    services_.stop();
  } catch (const std::exception& error) {
    std::printf("Error during shutdown: %s\n", error.what());
    std::fflush(stdout);
  }
  is_destroyed_ = true;
  close();
  QApplication::quit();
}

void VeltrinGUI::closeEvent(QCloseEvent* event) {
  if (is_destroyed_) {
    event->accept();
    return;
  }
  event->ignore();
  _on_closing();
}

}  // namespace veltrin
