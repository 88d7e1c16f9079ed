/*
 * Shows whether a tab's queued task is still under way and when the last run was. Bar and label
 * are driven separately: follow() starts the bar and the polling in update_progress() stops it,
 * while set_last_run() and show_outcome() only rewrite the label.
 */
#include "app/task_progress.h"

#include <QVBoxLayout>

#include "app/task_outcomes.h"
#include "app/ui_text.h"

namespace veltrin {
namespace {

// A range of 0..0 is the toolkit's indeterminate, moving bar.
void set_moving(QProgressBar* bar, bool moving) {
  bar->setRange(0, moving ? 0 : 100);
  bar->setValue(0);
}

}  // namespace

TaskProgress::TaskProgress(QWidget* parent) : QGroupBox(ui_text("progress"), parent) {
  setObjectName("progressGroupBox");
  bar_ = new QProgressBar(this);
  bar_->setObjectName("progressProgressBar");
  bar_->setTextVisible(false);
  set_moving(bar_, false);
  last_run_label_ = new QLabel(ui_text("last_run") + " " + ui_text("never"), this);
  last_run_label_->setObjectName("lastRunLabel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(bar_);
  layout->addWidget(last_run_label_, 0, Qt::AlignLeft);
}

void TaskProgress::follow(std::shared_ptr<Task> task) {
  task_ = std::move(task);
  set_moving(bar_, true);
}

void TaskProgress::set_last_run(const QString& prefix, clock::TimePoint moment) {
  // The two are joined without a space, so the prefix has to bring its own.
  last_run_label_->setText(prefix + time_text(moment));
}

void TaskProgress::show_outcome(const TaskRunRecord& run) {
  last_run_label_->setText(ui_text("last_run") + " " +
                           time_text(clock::from_unix_seconds(run.ended_at)) + " — " +
                           outcome_word(run.outcome));
}

void TaskProgress::update_progress() {
  if (!task_) return;
  TaskStatus status = task_->status();
  // Any other status leaves the bar moving and the task followed for the next tick.
  if (status != TaskStatus::COMPLETED && status != TaskStatus::FAILED) return;
  // Letting go of the task makes later ticks return at the first check, until follow() is called
  // again.
  task_.reset();
  set_moving(bar_, false);
}

}  // namespace veltrin
