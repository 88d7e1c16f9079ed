#include "app/veltrin_gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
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

VeltrinGUI::VeltrinGUI() {
  setWindowTitle("Veltrin v3.0");
  resize(800, 600);
  setMinimumSize(700, 500);
  _set_app_icon();

  get_config();
  task_queue_ = &get_task_queue();
  // The scheduler, the HTTP server and the IP manager join here, in this order.
  logger_manager_ = &get_logger_manager();

  config_ = reload_config();
  auto_start_server_ = config_->get_int("auto_start_server", "settings", 1) == 1;

  _setup_menu();
  _setup_main_layout();
  _setup_status_bar();
  _start_background_threads();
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
  auto* veltrin_tab = new QWidget(notebook_);
  auto* status_frame = new QGroupBox("Статус сервера", veltrin_tab);
  status_text_ = new QPlainTextEdit(status_frame);
  status_text_->setObjectName("statusPlainTextEdit");
  status_text_->setReadOnly(true);
  (new QVBoxLayout(status_frame))->addWidget(status_text_);
  (new QVBoxLayout(veltrin_tab))->addWidget(status_frame);
  notebook_->addTab(veltrin_tab, "Загрузчик тарифов");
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

void VeltrinGUI::_start_background_threads() {
  if (!task_queue_->is_running()) task_queue_->start();
}

void VeltrinGUI::_schedule_gui_updates() {
  if (is_closing_) return;
  _update_status();
  _update_time();
  QTimer::singleShot(1000, this, [this] { _schedule_gui_updates(); });
}

void VeltrinGUI::_update_status() {
  nlohmann::ordered_json queue_status = get_queue_status();
  status_label_->setText(QString::fromStdString(
      "Queue: " + std::to_string(queue_status["queue_length"].get<long long>()) + " tasks"));
  status_text_->setPlainText(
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
    task_queue_->stop();
    // The scheduler and the HTTP server stop here, in this order.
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
