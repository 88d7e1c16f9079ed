/*
 * Shows the end of a chosen log file and keeps the file chooser in step with the log folder. A
 * refresh, whether from the tick, the button or a new choice, first relists the files, then reads
 * the tail of the chosen one and passes it to the pane. Clearing asks first, has the logger
 * manager start a new file, then refreshes. Exceptions from reading or clearing end in the
 * window's error box.
 */
#include "app/logs_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <system_error>

#include "app/tab_layout.h"
#include "app/ui_text.h"
#include "core/log/rotating_file_handler.h"

namespace veltrin {

LogsTab::LogsTab(WindowContext& window, QWidget* parent) : QWidget(parent), window_(window) {
  _create_logs_tab();
}

void LogsTab::_create_logs_tab() {
  log_view_ = new TextPane(20, nullptr);
  log_view_->setObjectName("logPlainTextEdit");
  auto* content_layout = new QVBoxLayout;
  content_layout->addWidget(log_view_);
  QGroupBox* content =
      labelled_frame(ui_text("log_content"), "logContentGroupBox", content_layout, this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(make_controls());
  layout->addWidget(content, 1);
}

QWidget* LogsTab::make_controls() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(5);
  layout->addWidget(new QLabel(ui_text("log_file") + ":"));

  log_file_combo_ = new QComboBox;
  log_file_combo_->setObjectName("logFileComboBox");
  // The current log is listed from the start, so log_path() has a name to work with before any
  // refresh has looked at the folder.
  log_file_combo_->addItem(ui_text("log_file_veltrin"));
  // The signal activated fires only for a choice made by the user. With currentIndexChanged, the
  // rebuild in list_log_files() would start another refresh from inside the running one.
  connect(log_file_combo_, &QComboBox::activated, this, [this] { _on_log_file_changed(); });
  layout->addWidget(log_file_combo_);

  auto_refresh_check_box_ = new QCheckBox(ui_text("auto_refresh"));
  auto_refresh_check_box_->setObjectName("autoRefreshCheckBox");
  auto_refresh_check_box_->setChecked(true);
  layout->addSpacing(15);
  layout->addWidget(auto_refresh_check_box_);
  layout->addSpacing(15);

  auto* refresh = new QPushButton(ui_text("refresh"));
  refresh->setObjectName("refreshLogsButton");
  connect(refresh, &QPushButton::clicked, this, [this] { _refresh_logs(); });
  layout->addWidget(refresh);
  clear_button_ = new QPushButton(ui_text("clear_log"));
  clear_button_->setObjectName("clearLogButton");
  connect(clear_button_, &QPushButton::clicked, this, [this] { _clear_log(); });
  layout->addWidget(clear_button_);
  layout->addStretch(1);
  return row;
}

std::filesystem::path LogsTab::log_path() const {
  return std::filesystem::path("log") / selected_log_file().toStdU16String();
}

void LogsTab::_refresh_logs_if_enabled() {
  if (auto_refresh_enabled()) _refresh_logs();
}

void LogsTab::_on_log_file_changed() { _refresh_logs(); }

void LogsTab::list_log_files() {
  const QString current = ui_text("log_file_veltrin");
  QStringList names{current};
  // A missing number is skipped and does not end the search: with .1 and .3 present, both are
  // offered.
  for (int backup = 1; backup <= RotatingFileHandler::default_backup_count; ++backup) {
    const QString name = current + "." + QString::number(backup);
    std::error_code ignored;  // a file that cannot be looked at is not offered
    if (std::filesystem::is_regular_file(std::filesystem::path("log") / name.toStdU16String(),
                                         ignored))
      names << name;
  }
  QStringList listed;
  for (int i = 0; i < log_file_combo_->count(); ++i) listed << log_file_combo_->itemText(i);
  // The chooser is rebuilt only when the names differ, so that an ordinary tick leaves it alone.
  // The choice is read before clear(), which empties the current text.
  if (names != listed) {
    const QString chosen = selected_log_file();
    log_file_combo_->clear();
    log_file_combo_->addItems(names);
    // indexOf gives -1 when the chosen file is gone, and max turns that into 0, the current log.
    log_file_combo_->setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(chosen))));
  }
  // Only the file being written can be begun anew; the rotated ones are its history.
  clear_button_->setEnabled(selected_log_file() == current);
}

void LogsTab::_refresh_logs() {
  // Must come before log_path(): relisting can move the choice back to the current log, and the
  // path has to follow it.
  list_log_files();
  const std::filesystem::path path = log_path();
  try {
    std::optional<std::string> lines = tail_.read(path);
    show_text(lines ? QString::fromStdString(*lines)
                    : "Log file not found: " + QString::fromStdU16String(path.u16string()));
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_refreshing_logs", error));
  }
}

void LogsTab::show_text(const QString& text) {
  // Without this check each tick would rewrite the pane and scroll it to the end, taking the
  // reader away from older lines even when nothing new was logged.
  if (text == shown_text_) return;
  shown_text_ = text;
  log_view_->replace_text(text);
  log_view_->moveCursor(QTextCursor::End);
  log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

void LogsTab::_clear_log() {
  const QString name = selected_log_file();
  const QString question = ui_text("confirm_clear_log");
  try {
    if (!window_.dialogs().ask_yes_no(this, question, question + " " + name + "?")) return;
    // The records go into the backups as a rotation moves them: nothing is lost.
    window_.services().logger_manager().start_new_file("GUI");
    _refresh_logs();
    window_.dialogs().information(this, ui_text("clear_log"), ui_text("log_cleared") + " " + name);
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_clearing_log", error));
  }
}

}  // namespace veltrin
