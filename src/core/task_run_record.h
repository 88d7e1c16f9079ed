#pragma once

// A finished task as the run journal keeps it.

#include <vector>

#include "core/journal/journal_records.h"
#include "core/tasks/scheduler.h"
#include "core/tasks/task.h"
#include "core/tasks/task_queue.h"

namespace veltrin {

// The run's kind (the task's name), how it started, its times, its outcome
// (cancelled when the program stopped first; waiting when it completed with
// mails kept to be sent again, its reason their note and any warning;
// succeeded, with the reason "succeeded with a warning: ..." when the task
// has a warning), its reason and its figures.
TaskRunRecord task_run_record(const Task& task, TaskEnd end);

// The run of a task that has just begun: its kind, how and when it started,
// and the outcome running.
TaskRunRecord task_run_started(const Task& task);

// One run per kind of a scheduled hour that passed without them: never
// started, ended at the hour, the outcome missed with the hour's reason.
std::vector<TaskRunRecord> missed_runs(const MissedHour& missed);

}  // namespace veltrin
