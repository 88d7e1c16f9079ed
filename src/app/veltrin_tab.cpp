#include "app/veltrin_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTextDocument>
#include <QVBoxLayout>
#include <exception>

#include "app/tab_layout.h"
#include "app/ui_text.h"

namespace veltrin {

VeltrinTab::VeltrinTab(WindowContext& window, QWidget* parent) : QWidget(parent), window_(window) {
  // Made top to bottom, so that the keyboard's focus order follows the frames.
  QWidget* control = make_server_control();
  // The status text is a few lines; the list gets what it needs to show its
  // rows, and the operator can move the line between them.
  auto* middle = new QSplitter(Qt::Vertical, this);
  middle->setObjectName("veltrinSplitter");
  middle->setChildrenCollapsible(false);
  middle->addWidget(make_server_status());
  middle->addWidget(make_recent_documents());
  middle->setStretchFactor(0, 0);
  middle->setStretchFactor(1, 1);
  stack_frames(this, control, middle, make_server_information());
}

QWidget* VeltrinTab::make_recent_documents() {
  auto* content = new QVBoxLayout;
  documents_ = new QTreeWidget;
  documents_->setObjectName("recentDocumentsTreeWidget");
  documents_->setRootIsDecorated(false);
  documents_->setHeaderLabels({ui_text("document_number"), ui_text("document_time"),
                               ui_text("document_sender"), ui_text("document_entries"),
                               ui_text("document_outcome")});
  documents_->setColumnWidth(0, 60);
  documents_->setColumnWidth(1, 150);
  documents_->setColumnWidth(2, 130);
  documents_->setColumnWidth(3, 70);
  documents_->setUniformRowHeights(true);
  connect(documents_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { show_row_details(item); });
  content->addWidget(documents_);
  return labelled_frame(ui_text("recent_documents"), "recentDocumentsGroupBox", content, this);
}

void VeltrinTab::show_activity(std::vector<ActivityRow> rows) {
  if (rows == shown_rows_) return;
  documents_->clear();
  for (const ActivityRow& row : rows) {
    auto* item = new QTreeWidgetItem(documents_, row_columns(row));
    // Rich text, so that a long reason wraps instead of running off the screen.
    const QString tooltip = Qt::convertFromPlainText(row_details(row), Qt::WhiteSpaceNormal);
    for (int column = 0; column < item->columnCount(); ++column) item->setToolTip(column, tooltip);
  }
  shown_rows_ = std::move(rows);
}

void VeltrinTab::show_row_details(QTreeWidgetItem* item) {
  const int row = documents_->indexOfTopLevelItem(item);
  if (row < 0 || static_cast<std::size_t>(row) >= shown_rows_.size()) return;
  window_.dialogs().information(this, ui_text("recent_documents"), row_details(shown_rows_[row]));
}

QWidget* VeltrinTab::make_server_control() {
  auto* content = new QVBoxLayout;
  auto_start_check_box_ = new QCheckBox(ui_text("auto_start_server"));
  auto_start_check_box_->setObjectName("autoStartServerCheckBox");
  auto_start_check_box_->setChecked(window_.config().get_int("auto_start_server", "settings", 1) ==
                                    1);
  connect(auto_start_check_box_, &QCheckBox::clicked, this, [this] { _on_auto_start_changed(); });
  content->addWidget(auto_start_check_box_, 0, Qt::AlignLeft);
  content->addSpacing(10);

  start_button_ = new QPushButton(ui_text("start_server"));
  start_button_->setObjectName("startServerButton");
  connect(start_button_, &QPushButton::clicked, this, [this] { _start_server(); });
  stop_button_ = new QPushButton(ui_text("stop_server"));
  stop_button_->setObjectName("stopServerButton");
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
  status_pane_ = new TextPane(4, nullptr);
  status_pane_->setObjectName("serverStatusPlainTextEdit");
  content->addWidget(status_pane_);
  return labelled_frame(ui_text("server_status"), "serverStatusGroupBox", content, this);
}

QWidget* VeltrinTab::make_server_information() {
  auto* content = new QVBoxLayout;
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
  const bool enabled = auto_start_check_box_->isChecked();
  try {
    window_.config().set("auto_start_server", enabled ? "1" : "0");
    _log_to_veltrin(QString("Auto-start server setting updated to: ") +
                    (enabled ? "Enabled" : "Disabled"));
  } catch (const std::exception& error) {
    window_._show_error(QString("Error saving auto-start setting: ") +
                        QString::fromUtf8(error.what()));
  }
}

}  // namespace veltrin
