#pragma once

// The "progress" frame of a tab that queues tasks: a bar that moves while the
// tab's last queued task has not finished, and a label naming the last run.

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <memory>

#include "core/journal/journal_records.h"
#include "core/tasks/task.h"
#include "util/clock.h"

namespace veltrin {

class TaskProgress : public QGroupBox {
  Q_OBJECT

 public:
  // The label starts as "Последний запуск: Никогда".
  explicit TaskProgress(QWidget* parent);

  // Sets the bar in motion until `task`, which replaces any task followed
  // before, has completed or failed.
  void follow(std::shared_ptr<Task> task);

  // The label becomes `prefix` followed by `moment` as local
  // "YYYY-MM-DD HH:MM:SS".
  void set_last_run(const QString& prefix, clock::TimePoint moment);

  // A run of the tab's kind ended: the label becomes "Последний запуск:"
  // with its end as local "YYYY-MM-DD HH:MM:SS" and its outcome.
  void show_outcome(const TaskRunRecord& run);

  // Refresh tick: puts the bar at rest once the followed task has finished.
  // The queue gives no notice, so the window polls.
  void update_progress();

 private:
  QProgressBar* bar_ = nullptr;
  QLabel* last_run_label_ = nullptr;
  std::shared_ptr<Task> task_;
};

}  // namespace veltrin
