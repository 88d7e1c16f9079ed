#pragma once

// The logs tab: the last 100 lines of the unified log or of one of its
// rotated files, refreshed every tick while auto-refresh is on, and a new log
// file begun on request.

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <filesystem>

#include "app/log_tail.h"
#include "app/text_pane.h"
#include "app/window_context.h"

namespace veltrin {

class LogsTab : public QWidget {
  Q_OBJECT

 public:
  LogsTab(WindowContext& window, QWidget* parent);

  // Refresh tick: reloads the log view while auto-refresh is on.
  void _refresh_logs_if_enabled();

  // Offers the log and those of its rotated files (veltrin.log.1 … .5) that
  // exist, keeping the choice while its file does; then shows the last 100
  // lines of the chosen file, or "Log file not found: {path}".
  // The view is rewritten, and scrolled to the end, only when the text changed.
  // A file that cannot be read shows the error box and the view stays as it was.
  void _refresh_logs();

  // After a yes to the question: moves the log into its backups as a rotation
  // does, so that the new file begins with a record saying so; then refreshes
  // the view and says the log was cleared.
  void _clear_log();

  void _on_log_file_changed();

  bool auto_refresh_enabled() const { return auto_refresh_check_box_->isChecked(); }

 private:
  void _create_logs_tab();
  QWidget* make_controls();
  // The chooser's names follow the files in the log folder.
  void list_log_files();
  QString selected_log_file() const { return log_file_combo_->currentText(); }
  // "log", the platform's separator and the chosen name.
  std::filesystem::path log_path() const;
  void show_text(const QString& text);

  WindowContext& window_;
  QComboBox* log_file_combo_ = nullptr;
  QCheckBox* auto_refresh_check_box_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  TextPane* log_view_ = nullptr;
  LogTail tail_{100};
  QString shown_text_;
};

}  // namespace veltrin
