/*
 * Lays out the server controls, the status pane and the activity list, and carries out the user's
 * clicks. Both server buttons go through run_server_step(), which notes a success in the pane and
 * sends a failure to the window's error box. The handlers do not switch the buttons themselves:
 * the window reports the server's real state through show_server_state(). The pane is shared
 * between the handlers' notes and show_status(), which replaces its whole text.
 */
#include "app/veltrin_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>
#include <exception>

#include "app/tab_layout.h"
#include "app/ui_text.h"

namespace veltrin {

VeltrinTab::VeltrinTab(WindowContext& window, QWidget* parent) : QWidget(parent), window_(window) {
  // Made top to bottom, so that the keyboard's focus order follows the frames.
  // The two small frames share a row, so that the list below gets its rows.
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(make_server_control(), 1);
  top->addWidget(make_server_information());
  // The list takes the height of its rows and the status text the rest; the
  // operator can move the line between them.
  auto* middle = new QSplitter(Qt::Vertical, this);
  middle->setObjectName("veltrinSplitter");
  // Keeps the operator from dragging either part down to nothing.
  middle->setChildrenCollapsible(false);
  middle->addWidget(make_server_status());
  middle->addWidget(make_recent_documents());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  layout->addLayout(top);
  layout->addWidget(middle, 1);
}

QWidget* VeltrinTab::make_recent_documents() {
  auto* content = new QVBoxLayout;
  documents_ = new ActivityList(nullptr);
  documents_->setObjectName("recentDocumentsTreeWidget");
  // The signal also carries a column, which the lambda leaves out: a double-click anywhere in a
  // row opens its details.
  connect(documents_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { show_row_details(item); });
  content->addWidget(documents_);
  QGroupBox* frame =
      labelled_frame(ui_text("recent_documents"), "recentDocumentsGroupBox", content, this);
  frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);  // as the list inside
  return frame;
}

void VeltrinTab::show_activity(std::vector<ActivityRow> rows) {
  documents_->show_rows(std::move(rows));
}

void VeltrinTab::show_row_details(QTreeWidgetItem* item) {
  // An item for which row_of() gives no row opens no box.
  if (std::optional<ActivityRow> row = documents_->row_of(item))
    window_.dialogs().information(this, ui_text("recent_documents"), row_details(*row));
}

QWidget* VeltrinTab::make_server_control() {
  auto* content = new QVBoxLayout;
  auto_start_check_box_ = new QCheckBox(ui_text("auto_start_server"));
  auto_start_check_box_->setObjectName("autoStartServerCheckBox");
  // Only exactly 1 ticks the box; a stored 2 leaves it clear, just as 0 does.
  auto_start_check_box_->setChecked(window_.config().get_int("auto_start_server", "settings", 1) ==
                                    1);
  // clicked() comes from the user's own action and not from setChecked(), so only a user's choice
  // is written to the settings.
  connect(auto_start_check_box_, &QCheckBox::clicked, this, [this] { _on_auto_start_changed(); });
  content->addWidget(auto_start_check_box_, 0, Qt::AlignLeft);
  content->addSpacing(10);

  start_button_ = new QPushButton(ui_text("start_server"));
  start_button_->setObjectName("startServerButton");
  connect(start_button_, &QPushButton::clicked, this, [this] { _start_server(); });
  stop_button_ = new QPushButton(ui_text("stop_server"));
  stop_button_->setObjectName("stopServerButton");
  // The server is taken as stopped until the first show_server_state() sets both buttons.
  stop_button_->setEnabled(false);
  connect(stop_button_, &QPushButton::clicked, this, [this] { _stop_server(); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(5);
  buttons->addWidget(start_button_);
  buttons->addWidget(stop_button_);
  buttons->addStretch(1);
  content->addLayout(buttons);
  return labelled_frame(ui_text("server_control"), "serverControlGroupBox", content, this);
}

QWidget* VeltrinTab::make_server_status() {
  auto* content = new QVBoxLayout;
  status_pane_ = new TextPane(5, nullptr);
  status_pane_->setObjectName("serverStatusPlainTextEdit");
  content->addWidget(status_pane_);
  return labelled_frame(ui_text("server_status"), "serverStatusGroupBox", content, this);
}

QWidget* VeltrinTab::make_server_information() {
  auto* content = new QVBoxLayout;
  // The configured port, shown until show_server_state() reports a running server's own.
  const int port = window_.config().get_server_port();
  auto* port_label = new QLabel(ui_text("port") + ": " + QString::number(port));
  port_label->setObjectName("portLabel");
  port_label_ = port_label;
  auto* connections_label = new QLabel(ui_text("connections") + ": 0");
  connections_label->setObjectName("connectionsLabel");
  content->addWidget(port_label, 0, Qt::AlignLeft);
  content->addWidget(connections_label, 0, Qt::AlignLeft);
  return labelled_frame(ui_text("server_information"), "serverInformationGroupBox", content, this);
}

bool VeltrinTab::auto_start_server_var() const { return auto_start_check_box_->isChecked(); }

void VeltrinTab::show_status(const QString& status) { status_pane_->replace_text(status); }

void VeltrinTab::show_server_state(bool running, int port) {
  start_button_->setEnabled(!running);
  stop_button_->setEnabled(running);
  // While stopped it keeps the port it was built with: the one the next start uses.
  if (running) port_label_->setText(ui_text("port") + ": " + QString::number(port));
}

// The line stands until the next show_status(): the note itself makes the pane's text differ from
// the status, so replace_text() then swaps it out.
void VeltrinTab::_log_to_veltrin(const QString& message) { status_pane_->append_note(message); }

void VeltrinTab::_start_server() {
  run_server_step([this] { return window_.services().start_server(); },
                  "HTTP server started successfully", "Failed to start HTTP server",
                  "error_starting_server");
}

void VeltrinTab::_stop_server() {
  run_server_step([this] { return window_.services().http_server().stop(); },
                  "HTTP server stopped successfully", "Failed to stop HTTP server",
                  "error_stopping_server");
}

// Calls `step` directly, so the window handles no events until it returns. If starting is refused
// with the reason "port in use", the box reads "Failed to start HTTP server: port in use"; an
// exception shows the text under `error_key` in place of `refused`.
void VeltrinTab::run_server_step(const std::function<Result<void>()>& step, const QString& done,
                                 const QString& refused, std::string_view error_key) {
  try {
    if (Result<void> outcome = step()) {
      _log_to_veltrin(done);
    } else {
      window_._show_error(refused + ": " + QString::fromStdString(outcome.reason()));
    }
  } catch (const std::exception& error) {
    window_._show_error(error_text(error_key, error));
  }
}

void VeltrinTab::_on_auto_start_changed() {
  // The box has already changed when clicked() arrives, so this is the new choice.
  const bool enabled = auto_start_check_box_->isChecked();
  try {
    // Written before the note, so the pane reports an update only when set() has not thrown.
    window_.config().set("auto_start_server", enabled ? "1" : "0");
    _log_to_veltrin(QString("Auto-start server setting updated to: ") +
                    (enabled ? "Enabled" : "Disabled"));
  } catch (const std::exception& error) {
    window_._show_error(QString("Error saving auto-start setting: ") +
                        QString::fromUtf8(error.what()));
  }
}

}  // namespace veltrin
