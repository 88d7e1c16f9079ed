/*
 * Builds a tab that works on a database schema taken from an embedded source or a chosen script
 * file. Execution and validation share one path: the source is resolved, wrapped in a task, put on
 * the window's task queue and handed to the progress display, which follows it from there. Parsing
 * and generating run directly in the button's handler and write their results to the text pane.
 * The check box and the file entry together decide the source, and it is read afresh at each
 * click. Exceptions caught in the handlers end in the window's error box.
 */
#include "app/database_schema_tab.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "app/tab_layout.h"
#include "app/task_outcomes.h"
#include "app/ui_text.h"
#include "core/schema/database_init_task.h"
#include "core/schema/database_schema.h"
#include "core/schema/schema_sample_model.h"
#include "util/clock.h"
#include "util/text.h"

namespace veltrin {
namespace {

// Reads the bytes as UTF-8 whatever the system's locale, so messages that quote non-Latin names or
// paths stay legible.
QString what(const std::exception& error) { return QString::fromUtf8(error.what()); }

QString type_name(const SQLObject& object) {
  return QString(sql_object_type_text(object.object_type)).toUpper();
}

// The set keeps names in byte order, so the list is alphabetical with capitals before small
// letters, not in script order.
QStringList joined_names(const std::set<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list << QString::fromStdString(name);
  return list;
}

// The objects in script order, each with its dependencies when it has any.
QStringList object_notes(const DependencyGraph& graph) {
  QStringList notes;
  for (const std::string& name : graph.names()) {
    const SQLObject& object = graph.object(name);
    // The three texts go into one arg() call, which fills all the places in a single pass. Chained
    // calls would take a "%3" inside an object's name for a place still to fill.
    notes << QString("  %1: %2 (line %3)")
                 .arg(type_name(object), QString::fromStdString(name),
                      QString::number(object.line_number));
    const std::set<std::string>& dependencies = graph.dependencies(name);
    if (!dependencies.empty())
      notes << "    Dependencies: " + joined_names(dependencies).join(", ");
  }
  return notes;
}

// Numbers right-aligned in two places, so the full stops line up up to 99.
QStringList execution_order_notes(const DependencyGraph& graph) {
  QStringList notes;
  std::vector<std::string> order;
  // The failure is caught here and becomes the one line returned, so the caller can still list the
  // parsed objects above it.
  try {
    order = graph.get_execution_order();
  } catch (const std::exception& error) {
    return {"Could not determine execution order: " + what(error)};
  }
  notes << QString("\nExecution order (%1 objects):").arg(order.size());
  int number = 0;
  for (const std::string& name : order) {
    // The number is raised before it is formatted, so the list starts at 1: 7 becomes " 7", 12
    // stays "12", and 100 keeps its three digits and shifts its line by one.
    notes << QString("  %1. %2: %3")
                 .arg(QString::number(++number).rightJustified(2), type_name(graph.object(name)),
                      QString::fromStdString(name));
  }
  return notes;
}

}  // namespace

DatabaseSchemaTab::DatabaseSchemaTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  // Made top to bottom, so that the keyboard's focus order follows the frames.
  QGroupBox* management = management_frame();
  pane_ = new TextPane(15, nullptr);
  QGroupBox* status = status_frame(pane_, this);
  progress_ = new TaskProgress(this);
  stack_frames(this, management, status, progress_);
}

QGroupBox* DatabaseSchemaTab::management_frame() {
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(5);
  // Captures the local layout by reference, so it must not outlive this function. The connection
  // itself stores just the tab and the handler, not the lambda.
  auto add_button = [&](const char* key, const char* object_name,
                        void (DatabaseSchemaTab::*handler)()) {
    auto* button = new QPushButton(ui_text(key));
    button->setObjectName(object_name);
    connect(button, &QPushButton::clicked, this, handler);
    buttons->addWidget(button);
  };
  add_button("execute_schema", "executeSchemaButton", &DatabaseSchemaTab::_execute_database_schema);
  add_button("validate_schema", "validateSchemaButton",
             &DatabaseSchemaTab::_validate_database_schema);
  add_button("parse_schema", "parseSchemaButton", &DatabaseSchemaTab::_parse_schema_file);
  add_button("generate_schema", "generateSchemaButton",
             &DatabaseSchemaTab::_generate_schema_from_model);
  buttons->addStretch();

  auto* file_row = new QHBoxLayout;
  auto* file_label = new QLabel(ui_text("sql_file") + ":");
  file_label->setObjectName("sqlFileLabel");
  file_row->addWidget(file_label);
  schema_file_ = new QLineEdit;
  schema_file_->setObjectName("schemaFileLineEdit");
  schema_file_->setMinimumWidth(schema_file_->fontMetrics().averageCharWidth() * 30);
  file_row->addWidget(schema_file_);
  auto* browse = new QPushButton(ui_text("browse"));
  browse->setObjectName("browseButton");
  connect(browse, &QPushButton::clicked, this, &DatabaseSchemaTab::_browse_schema_file);
  file_row->addWidget(browse);
  file_row->addSpacing(20);
  // Ticked while the entry stays enabled: the first click brings them into line.
  use_embedded_ = new QCheckBox(ui_text("use_embedded_schema"));
  use_embedded_->setObjectName("useEmbeddedSchemaCheckBox");
  // Qt emits clicked for the user's clicks, not for setChecked, so the handler does not run here.
  // Code that sets the box later must call _on_embedded_schema_changed itself.
  use_embedded_->setChecked(true);
  connect(use_embedded_, &QCheckBox::clicked, this,
          &DatabaseSchemaTab::_on_embedded_schema_changed);
  file_row->addWidget(use_embedded_);
  file_row->addStretch();

  auto* content = new QVBoxLayout;
  content->setSpacing(10);
  content->addLayout(buttons);
  content->addLayout(file_row);
  return labelled_frame(ui_text("schema_management"), "schemaManagementGroupBox", content, this);
}

// The record is not compared with the task being followed, so a run queued elsewhere is shown just
// the same.
void DatabaseSchemaTab::show_outcome(const TaskRunRecord& run, clock::TimePoint noted_at) {
  pane_->append_note(outcome_note(run), noted_at);
  progress_->show_outcome(run);
}

void DatabaseSchemaTab::update_progress() { progress_->update_progress(); }

// Ticking discards the path that was entered; unticking afterwards gives an empty entry, not the
// old path.
void DatabaseSchemaTab::_on_embedded_schema_changed() {
  const bool embedded = use_embedded_->isChecked();
  if (embedded) schema_file_->clear();
  schema_file_->setEnabled(!embedded);
}

void DatabaseSchemaTab::_browse_schema_file() {
  // Each handler catches its own exceptions, because Qt does not support throwing out of a slot
  // into the event loop.
  try {
    QString chosen = window_.dialogs().open_file_name(this, "Select SQL Schema File",
                                                      QDir::current().filePath("docs"),
                                                      "SQL files (*.sql);;All files (*.*)");
    if (!chosen.isEmpty()) schema_file_->setText(chosen);
  } catch (const std::exception& error) {
    window_._show_error("Error browsing for file: " + what(error));
  }
}

// The check box wins over the entry: a path typed while the box is ticked is ignored. A relative
// path is looked up from the process's working folder.
std::optional<DatabaseSchemaTab::Source> DatabaseSchemaTab::resolve_source() {
  if (use_embedded_->isChecked()) return Source{std::nullopt, "embedded schema"};
  const QString path = schema_file_->text();
  // A folder passes here and fails where it is read.
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    window_._show_error("SQL file not found: " + path);
    return std::nullopt;
  }
  return Source{path.toStdString(), "file: " + path};
}

void DatabaseSchemaTab::_execute_database_schema() {
  try {
    enqueue_schema_task(false);
  } catch (const std::exception& error) {
    window_._show_error("Error executing database schema: " + what(error));
  }
}

void DatabaseSchemaTab::_validate_database_schema() {
  try {
    enqueue_schema_task(true);
  } catch (const std::exception& error) {
    window_._show_error("Error validating database schema: " + what(error));
  }
}

void DatabaseSchemaTab::enqueue_schema_task(bool validate_only) {
  std::optional<Source> source = resolve_source();
  if (!source) return;
  OracleEnvironment oracle;
  oracle.settings = window_.services().settings();
  std::shared_ptr<Task> task = create_database_init_task(source->path, validate_only, oracle);
  // Set before enqueue, while no one else holds the task; once queued it may be picked up at any
  // time.
  task->set_started_by("schema tab");
  if (!window_.services().task_queue().enqueue(task)) {
    window_._show_error(validate_only ? "Failed to enqueue database schema validation task"
                                      : "Failed to enqueue database schema task");
    return;
  }
  // Comes after enqueue because the move leaves `task` empty. A refused task has returned by now,
  // so the progress display keeps following the earlier one.
  progress_->follow(std::move(task));
  progress_->set_last_run("Last run: ", clock::now());
  _log_to_database_schema(
      QString("Database schema %1 task enqueued for %2")
          .arg(validate_only ? "validation" : "execution", source->description));
}

// Every line is collected before the first is written, so a script that fails to parse leaves the
// pane as it was and shows just the error box.
void DatabaseSchemaTab::_parse_schema_file() {
  try {
    std::optional<Source> source = resolve_source();
    if (!source) return;
    DependencyGraph graph = DatabaseSchemaManager(source->path).parse_sql_file();
    QStringList notes;
    notes << QString("Parsed %1 objects from %2:")
                 .arg(QString::number(graph.size()), source->description);
    notes << object_notes(graph) << execution_order_notes(graph);
    log_notes(notes);
  } catch (const std::exception& error) {
    window_._show_error("Error parsing schema: " + what(error));
  }
}

// Takes the built-in sample model and never looks at the check box or the file entry.
void DatabaseSchemaTab::_generate_schema_from_model() {
  try {
    const std::string script =
        DatabaseSchemaManager().generate_schema_from_model(schema_sample_model());
    const QString rule(50, '=');
    QStringList notes{"Generated SQL schema from data model:", rule};
    for (const QString& line : QString::fromStdString(script).split('\n')) {
      // The trimmed copy serves just to find blank lines; the line is added untrimmed, so the
      // script's indentation survives.
      if (!text::trim(line.toStdString()).empty()) notes << line;
    }
    notes << rule << "Schema generation completed successfully";
    log_notes(notes);
  } catch (const std::exception& error) {
    window_._show_error("Error generating schema from model: " + what(error));
  }
}

void DatabaseSchemaTab::_log_to_database_schema(const QString& message) {
  pane_->append_note(message);
}

// Appends each line as a note of its own, in list order.
void DatabaseSchemaTab::log_notes(const QStringList& notes) {
  for (const QString& note : notes) _log_to_database_schema(note);
}

}  // namespace veltrin
