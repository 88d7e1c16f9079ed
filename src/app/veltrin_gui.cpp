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

#include "util/clock.h"
#include "util/value_notation.h"

namespace veltrin {

VeltrinGUI::VeltrinGUI(ServiceSources sources) : services_(std::move(sources)) {
  setWindowTitle("Veltrin v3.0");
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
  QMenu* file_menu = menuBar()->addMenu("Файл");
  file_menu->setObjectName("fileMenu");
  QAction* exit_action = file_menu->addAction("Выход");
  exit_action->setObjectName("exitAction");
  connect(exit_action, &QAction::triggered, this, [this] { _on_closing(); });
}

void VeltrinGUI::_setup_main_layout() {
  notebook_ = new QTabWidget(this);
  notebook_->setObjectName("notebookTabWidget");
  veltrin_tab_ = new VeltrinTab(notebook_);
  notebook_->addTab(veltrin_tab_, "Загрузчик тарифов");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->addWidget(notebook_);
  setCentralWidget(central);
}

void VeltrinGUI::_setup_status_bar() {
  status_label_ = new QLabel("Готов", this);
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
  refresh_timer_->start(1000);
}

void VeltrinGUI::_update_status() {
  nlohmann::ordered_json queue_status = services_.task_queue().get_status();
  status_label_->setText(QString::fromStdString(
      "Queue: " + std::to_string(queue_status["queue_length"].get<long long>()) + " tasks"));
  veltrin_tab_->set_status_text(
      QString::fromStdString("Queue Status:\n" + to_inline_notation(queue_status)));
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
