#pragma once

// The unit of background work and its record.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/result.h"

namespace veltrin {

enum class TaskStatus { PENDING, RUNNING, COMPLETED, FAILED };

// "pending", "running", "completed" or "failed".
const char* task_status_text(TaskStatus status);

// Base of every kind of task. The queue's worker runs execute(); any thread may
// read the record meanwhile (every accessor takes the task's own lock).
class Task {
 public:
  explicit Task(std::string name, std::string description = "");
  virtual ~Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // The work itself. Before returning a kind stores its result (on success)
  // or its error message (on failure); the failure carries the cause in full
  // (the database's or the server's own words) for the journal, the window and
  // the alert. May throw.
  virtual Result<void> execute() = 0;

  // Called from another thread as soon as the program begins to end while
  // execute() runs, before any wait for it: a run waiting to try something
  // again gives up at once instead. Must be safe beside execute(); never raises.
  virtual void request_stop() {}

  // Called from another thread when the program ends while execute() still
  // runs: removes what the run made for itself alone (files for mailing).
  // Must be safe beside execute(); never raises.
  virtual void abandon() {}

  void mark_started();
  // Replaces error message and result by the values given (absent when not given).
  void mark_completed(bool success, std::optional<std::string> error_message = std::nullopt,
                      std::optional<nlohmann::ordered_json> result = std::nullopt);
  // mark_completed(false, the kind's own error message, or the failure's
  // reason when it set none), keeping `failure` as the cause.
  void mark_failed(Failure failure);

  // name, description, status, created_at, started_at, completed_at,
  // error_message, duration; absent values are null.
  nlohmann::ordered_json to_dict() const;

  // How the run came about ("run now", "scheduled 14:00", "schema tab");
  // set before the task is queued.
  void set_started_by(std::string started_by) { started_by_ = std::move(started_by); }
  const std::string& started_by() const { return started_by_; }

  // Counts of what the run did (files, rows, mails, days, batches, objects),
  // for the run journal and the window; an empty object until the run sets them.
  nlohmann::ordered_json figures() const;
  // Why the run failed, in more words than error_message() where the kind
  // has them; else the error message; empty when it did not fail.
  std::string failure_reason() const;
  // The kind of the failure; internal for a run that raised. Only when failed.
  FailureKind failure_kind() const;
  // What a run that succeeded did not do as asked, in its own words (a query
  // not downloaded and the stored copy used); absent when nothing.
  std::optional<std::string> warning() const;

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  TaskStatus status() const;
  std::optional<std::string> error_message() const;
  std::optional<nlohmann::ordered_json> result() const;

 protected:
  void set_result(nlohmann::ordered_json result);
  void set_error_message(std::string message);
  void set_figures(nlohmann::ordered_json figures);
  void set_warning(std::string warning);

 private:
  const std::string name_;
  const std::string description_;
  std::string started_by_;
  mutable std::mutex mutex_;
  TaskStatus status_ = TaskStatus::PENDING;
  double created_at_;
  std::optional<double> started_at_;
  std::optional<double> completed_at_;
  std::optional<std::string> error_message_;
  std::optional<nlohmann::ordered_json> result_;
  nlohmann::ordered_json figures_ = nlohmann::ordered_json::object();
  std::optional<Failure> failure_;
  std::optional<std::string> warning_;
};

}  // namespace veltrin
