/*
 * Builds the run journal's records from what is known at three moments: a task beginning, a task
 * ending, and a listed hour that passed with no task at all. Start and end times come from the
 * task's to_dict(), and the clock fills in where one is needed but absent. The outcome is chosen
 * by the first test that matches, so the order of the tests in task_run_record() is part of the
 * result.
 */
#include "core/task_run_record.h"

#include "util/clock.h"

namespace veltrin {
namespace {

// A run that ended with mails kept to be sent again; its result is their note.
bool has_mails_waiting(const Task& task) {
  nlohmann::ordered_json figures = task.figures();
  // A task whose figures lack this key counts as having no mails waiting.
  return figures.value("mails_waiting", 0) > 0;
}

}  // namespace

TaskRunRecord task_run_started(const Task& task) {
  nlohmann::ordered_json times = task.to_dict();
  TaskRunRecord run;
  run.kind = task.name();
  run.started_by = task.started_by();
  run.started_at =
      times["started_at"].is_number() ? times["started_at"].get<double>() : clock::unix_seconds();
  // A run still going has no end yet, so its start stands in and its length reads as zero.
  run.ended_at = *run.started_at;
  run.outcome = kRunRunning;
  return run;
}

std::vector<TaskRunRecord> missed_runs(const MissedHour& missed) {
  std::vector<TaskRunRecord> runs;
  for (const std::string& kind : missed.kinds) {
    TaskRunRecord run;
    run.kind = kind;
    run.started_by = missed.started_by;
    // The end is the missed hour itself, not the moment the miss was noticed; started_at stays
    // unset.
    run.ended_at = clock::unix_seconds(missed.at);
    run.outcome = kRunMissed;
    run.reason = missed.reason;
    runs.push_back(std::move(run));
  }
  return runs;
}

TaskRunRecord task_run_record(const Task& task, TaskEnd end) {
  nlohmann::ordered_json times = task.to_dict();
  TaskRunRecord run;
  run.kind = task.name();
  run.started_by = task.started_by();
  // Left unset for a task that never began; the cancelled branch below picks its wording by that.
  if (times["started_at"].is_number()) run.started_at = times["started_at"].get<double>();
  run.ended_at = times["completed_at"].is_number() ? times["completed_at"].get<double>()
                                                   : clock::unix_seconds();
  // Tested before the status, so a cancelled task is recorded as cancelled whatever status it
  // holds.
  if (end == TaskEnd::cancelled) {
    run.outcome = kRunCancelled;
    run.reason = run.started_at ? "the program stopped while it ran" : "the program stopped first";
  } else if (task.status() == TaskStatus::COMPLETED && has_mails_waiting(task)) {
    run.outcome = kRunWaiting;
    std::optional<nlohmann::ordered_json> note = task.result();
    if (note && note->is_string()) run.reason = note->get<std::string>();
    if (std::optional<std::string> warning = task.warning()) run.reason += "; also: " + *warning;
  } else if (task.status() == TaskStatus::COMPLETED) {
    run.outcome = kRunSucceeded;
    if (std::optional<std::string> warning = task.warning())
      run.reason = kSucceededWithWarning + *warning;
  } else {
    // Takes in every status other than COMPLETED, not just an explicit failure.
    run.outcome = kRunFailed;
    run.reason = task.failure_reason();
  }
  run.figures = task.figures();
  return run;
}

}  // namespace veltrin
