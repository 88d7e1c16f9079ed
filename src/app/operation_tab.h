#pragma once

// What the export mailer and price export tabs share: a "run now" button that
// queues the tab's task, the tab's pane, and the progress frame.

#include <QHBoxLayout>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/task_progress.h"
#include "app/text_pane.h"
#include "app/window_context.h"
#include "core/tasks/task.h"
#include "util/clock.h"

namespace veltrin {

class OperationTab : public QWidget {
  Q_OBJECT

 public:
  using TaskFactory = std::function<std::shared_ptr<Task>()>;

  // `make_task` creates the task each click queues; `error_key` names the
  // text of the box shown when queueing fails.
  OperationTab(WindowContext& window, QWidget* parent, TaskFactory make_task,
               std::string error_key);

  // Refresh tick: stops the progress bar once the task last queued from this
  // tab has finished.
  void update_progress();

  // A run of the tab's kind ended, queued here or by the scheduler: a line
  // in the pane, stamped `noted_at`, and the outcome in the last-run label.
  void show_outcome(const TaskRunRecord& run, clock::TimePoint noted_at);

  // The moment of the last click that queued a task; absent before the first.
  const std::optional<clock::TimePoint>& last_run() const { return last_run_; }

 protected:
  // Queues a new task; the bar, stamp, label and pane change only when the
  // queue takes it. Every failure ends in the error box.
  void run_now();

  // Appends a time-stamped note to the tab's pane.
  void log_to_pane(const QString& message);

  // The row of the "control" frame, for widgets beside the button.
  QHBoxLayout* control_row() const { return control_row_; }

  WindowContext& window_;

 private:
  TaskFactory make_task_;
  std::string error_key_;
  std::optional<clock::TimePoint> last_run_;
  QHBoxLayout* control_row_ = nullptr;
  TextPane* pane_ = nullptr;
  TaskProgress* progress_ = nullptr;
};

}  // namespace veltrin
