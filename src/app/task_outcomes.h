#pragma once

// Task runs that ended, handed from the queue's worker to the window, which
// shows them on its refresh tick; and the words the window shows them in.

#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/journal/journal_records.h"
#include "core/tasks/scheduler.h"
#include "core/tasks/task_queue.h"

namespace veltrin {

class TaskOutcomes {
 public:
  // Runs kept for the window beyond this are dropped, oldest first: a window
  // that stopped looking must not grow without end.
  static constexpr std::size_t kMaxKept = 100;

  // A mailbox fed by `queue`, and by the hours `scheduler` (when there is
  // one) tells as missed, from now on; before either starts. Their listeners
  // share it, so it lives as long as whichever goes last.
  static std::shared_ptr<TaskOutcomes> listen_to(TaskQueue& queue, Scheduler* scheduler);

  // Any thread.
  void add(TaskRunRecord run);
  // The runs added since the last call, oldest first. Any thread.
  std::vector<TaskRunRecord> take();

 private:
  std::mutex mutex_;
  std::vector<TaskRunRecord> runs_;
};

// "успешно", "ошибка", "пропущено", "прервано", … : the outcome's word.
QString outcome_word(const std::string& outcome);

// The pane's line for a run: what happened, then its reason or its figures,
// e.g. "Задача выполнена успешно (файлов: 2, строк: 41, писем отправлено: 2)";
// a success with a warning shows the warning after "Задача выполнена с предупреждением: ".
QString outcome_note(const TaskRunRecord& run);

}  // namespace veltrin
