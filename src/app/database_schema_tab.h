#pragma once

// The database schema tab: queues installation or validation of the embedded
// schema or a chosen script, and lists a script's objects or the DDL made from
// the sample data model in its pane.

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>

#include "app/task_progress.h"
#include "app/text_pane.h"
#include "app/window_context.h"

namespace veltrin {

class DatabaseSchemaTab : public QWidget {
  Q_OBJECT

 public:
  DatabaseSchemaTab(WindowContext& window, QWidget* parent);

  // Refresh tick: stops the progress bar once the task last queued from this
  // tab has finished.
  void update_progress();

  // A run of the tab's kind ended, queued here or by the scheduler: a line
  // in the pane, stamped `noted_at`, and the outcome in the last-run label.
  void show_outcome(const TaskRunRecord& run, clock::TimePoint noted_at);

  // The check box was clicked: ticked empties and disables the file entry,
  // unticked enables it.
  void _on_embedded_schema_changed();
  // Puts the chosen script's path into the file entry; cancelling changes nothing.
  void _browse_schema_file();
  // Queue installation or validation of the source's objects.
  void _execute_database_schema();
  void _validate_database_schema();
  // List the source's objects and their execution order in the pane.
  void _parse_schema_file();
  // List the DDL of the sample data model in the pane.
  void _generate_schema_from_model();
  void _log_to_database_schema(const QString& message);

 private:
  // The script the actions work on: no path for the embedded schema.
  struct Source {
    std::optional<std::string> path;
    QString description;
  };

  QGroupBox* management_frame();
  // The source, or nothing after the "SQL file not found" box.
  std::optional<Source> resolve_source();
  void enqueue_schema_task(bool validate_only);
  void log_notes(const QStringList& notes);

  WindowContext& window_;
  QLineEdit* schema_file_ = nullptr;
  QCheckBox* use_embedded_ = nullptr;
  TextPane* pane_ = nullptr;
  TaskProgress* progress_ = nullptr;
};

}  // namespace veltrin
