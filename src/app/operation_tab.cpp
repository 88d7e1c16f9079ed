/*
 * Runs a tab's task on demand and reports on it. A click builds a task through the factory, offers
 * it to the queue and, once it is accepted, lets the progress frame follow it and notes it in the
 * pane. Finished runs come in separately through show_outcome, which writes to the same pane and
 * progress frame.
 */
#include "app/operation_tab.h"

#include <QPushButton>
#include <exception>

#include "app/tab_layout.h"
#include "app/task_outcomes.h"
#include "app/ui_text.h"

namespace veltrin {

OperationTab::OperationTab(WindowContext& window, QWidget* parent, TaskFactory make_task,
                           std::string error_key)
    : QWidget(parent),
      window_(window),
      make_task_(std::move(make_task)),
      error_key_(std::move(error_key)) {
  auto* run_now_button = new QPushButton(ui_text("run_now"));
  run_now_button->setObjectName("runNowButton");
  connect(run_now_button, &QPushButton::clicked, this, &OperationTab::run_now);
  control_row_ = new QHBoxLayout;
  control_row_->addWidget(run_now_button);
  control_row_->addStretch();
  // Made top to bottom, so that the keyboard's focus order follows the frames.
  QGroupBox* control = labelled_frame(ui_text("control"), "controlGroupBox", control_row_, this);
  pane_ = new TextPane(15, nullptr);
  QGroupBox* status = status_frame(pane_, this);
  progress_ = new TaskProgress(this);
  stack_frames(this, control, status, progress_);
}

void OperationTab::show_outcome(const TaskRunRecord& run, clock::TimePoint noted_at) {
  pane_->append_note(outcome_note(run), noted_at);
  progress_->show_outcome(run);
}

void OperationTab::update_progress() { progress_->update_progress(); }

void OperationTab::run_now() {
  const QString error_text = ui_text(error_key_);
  try {
    std::shared_ptr<Task> task = make_task_();
    // The check guards only this call: a null task from the factory still goes to the queue, whose
    // answer decides what happens next.
    if (task) task->set_started_by("run now");
    if (!window_.services().task_queue().enqueue(task)) {
      window_._show_error(error_text);
      return;
    }
    // The task is given away here, so it must stay the last use of it; enqueue above gets it
    // without a move for that reason.
    progress_->follow(std::move(task));
    last_run_ = clock::now();
    progress_->set_last_run(ui_text("last_run") + ": ", *last_run_);
    log_to_pane(ui_text("task_enqueued"));
  } catch (const std::exception& error) {
    window_._show_error(error_text + ": " + QString::fromUtf8(error.what()));
  }
}

void OperationTab::log_to_pane(const QString& message) { pane_->append_note(message); }

}  // namespace veltrin
