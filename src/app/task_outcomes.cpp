/*
 * Collects finished and missed task runs in a bounded list and words them for display. Listeners
 * on the queue and the scheduler add runs, and take() empties the list for the reader; one mutex
 * guards both sides. The text functions below use no shared list and work on a single outcome or
 * run.
 */
#include "app/task_outcomes.h"

#include <QStringList>

#include "app/ui_text.h"
#include "core/task_run_record.h"

namespace veltrin {
namespace {

// "файлов: 2, строк: 41"; a figure without a text of its own shows its key.
QString figures_text(const nlohmann::ordered_json& figures) {
  QStringList parts;
  for (const auto& [key, value] : figures.items()) {
    QString name = QString::fromStdString(get_text("figure_" + key, key));
    // dump() writes the value as JSON, so a number appears bare and a string keeps its quotes.
    parts << name + ": " + QString::fromStdString(value.dump());
  }
  return parts.join(", ");
}

}  // namespace

std::shared_ptr<TaskOutcomes> TaskOutcomes::listen_to(TaskQueue& queue, Scheduler* scheduler) {
  auto outcomes = std::make_shared<TaskOutcomes>();
  queue.add_finished_listener(
      [outcomes](const Task& task, TaskEnd end) { outcomes->add(task_run_record(task, end)); });
  if (scheduler) {
    scheduler->add_missed_listener([outcomes](const MissedHour& missed) {
      // One missed hour can give several runs. Each is added under its own lock, so a take() in
      // between may receive only some of them.
      for (TaskRunRecord& run : missed_runs(missed)) outcomes->add(std::move(run));
    });
  }
  return outcomes;
}

void TaskOutcomes::add(TaskRunRecord run) {
  std::lock_guard lock(mutex_);
  // With 100 runs held, the next one pushes out the first before it is appended, so the size never
  // exceeds kMaxKept.
  if (runs_.size() >= kMaxKept) runs_.erase(runs_.begin());
  runs_.push_back(std::move(run));
}

std::vector<TaskRunRecord> TaskOutcomes::take() {
  std::lock_guard lock(mutex_);
  // Swaps in an empty list under the lock, so each run is handed out once.
  return std::exchange(runs_, {});
}

QString outcome_word(const std::string& outcome) {
  if (outcome == kRunSucceeded) return ui_text("run_succeeded");
  if (outcome == kRunCancelled) return ui_text("run_cancelled");
  if (outcome == kRunMissed) return ui_text("run_missed");
  if (outcome == kRunWaiting) return ui_text("run_waiting");
  if (outcome == kRunReplaced) return ui_text("run_replaced");
  if (outcome == kRunInterrupted) return ui_text("run_interrupted");
  // An outcome that matches none of the constants reads as failed, as in the last branch of
  // outcome_note().
  return ui_text("run_failed");
}

QString outcome_note(const TaskRunRecord& run) {
  QString note;
  // Must be tested before plain success, or the warning would be lost; the marker that opens the
  // reason is cut off before it is shown.
  if (run.outcome == kRunSucceeded && run.reason.starts_with(kSucceededWithWarning)) {
    note = ui_text("task_warning_note") + ": " +
           QString::fromStdString(run.reason.substr(std::string(kSucceededWithWarning).size()));
  } else if (run.outcome == kRunSucceeded) {
    note = ui_text("task_succeeded_note");
  } else if (run.outcome == kRunCancelled) {
    note = ui_text("task_cancelled_note");
  } else if (run.outcome == kRunMissed) {
    note = ui_text("task_missed_note") + ": " + QString::fromStdString(run.reason);
  } else if (run.outcome == kRunWaiting) {
    note = ui_text("task_waiting_note") + ": " + QString::fromStdString(run.reason);
  } else if (run.outcome == kRunReplaced) {
    note = ui_text("task_replaced_note");
  } else if (run.outcome == kRunInterrupted) {
    note = ui_text("task_interrupted_note") + ": " + QString::fromStdString(run.reason);
  } else {
    note = ui_text("task_failed_note") + ": " + QString::fromStdString(run.reason);
  }
  QString figures = figures_text(run.figures);
  // A run without figures gets no empty brackets.
  return figures.isEmpty() ? note : note + " (" + figures + ")";
}

}  // namespace veltrin
