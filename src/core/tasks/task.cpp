/*
 * Keeps the record of one run: its state, times, message, result and cause of failure. The marking
 * functions move it from pending to running and then to completed or failed, while to_dict() and
 * the accessors hand out copies. Both sides take mutex_, so a reader on another thread sees a
 * marking whole or not at all. That mutex is not recursive, so no function here calls another
 * locking one while holding it.
 */
#include "core/tasks/task.h"

#include "util/clock.h"

namespace veltrin {

const char* task_status_text(TaskStatus status) {
  switch (status) {
    case TaskStatus::PENDING:
      return "pending";
    case TaskStatus::RUNNING:
      return "running";
    case TaskStatus::COMPLETED:
      return "completed";
    case TaskStatus::FAILED:
      return "failed";
  }
  // Every enumerator returns above, so only a value outside the enumeration gets here, and it
  // reads as pending.
  return "pending";
}

namespace {

nlohmann::ordered_json or_null(const std::optional<double>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Task::Task(std::string name, std::string description)
    : name_(std::move(name)),
      description_(std::move(description)),
      created_at_(clock::unix_seconds()) {}

void Task::mark_started() {
  std::lock_guard lock(mutex_);
  status_ = TaskStatus::RUNNING;
  started_at_ = clock::unix_seconds();
}

// Both optionals overwrite what the run stored, so a caller that wants to keep the stored result
// must pass it back in. failure_ is left as it is.
void Task::mark_completed(bool success, std::optional<std::string> error_message,
                          std::optional<nlohmann::ordered_json> result) {
  std::lock_guard lock(mutex_);
  status_ = success ? TaskStatus::COMPLETED : TaskStatus::FAILED;
  completed_at_ = clock::unix_seconds();
  error_message_ = std::move(error_message);
  result_ = std::move(result);
}

void Task::mark_failed(Failure failure) {
  std::lock_guard lock(mutex_);
  status_ = TaskStatus::FAILED;
  completed_at_ = clock::unix_seconds();
  // A message the kind set during execute() is kept; failure_reason() still gives the failure's
  // own reason, because it looks at failure_ first.
  if (!error_message_) error_message_ = failure.reason;
  result_.reset();
  failure_ = std::move(failure);
}

nlohmann::ordered_json Task::to_dict() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json record;
  record["name"] = name_;
  record["description"] = description_;
  record["status"] = task_status_text(status_);
  record["created_at"] = created_at_;
  record["started_at"] = or_null(started_at_);
  record["completed_at"] = or_null(completed_at_);
  record["error_message"] =
      error_message_ ? nlohmann::ordered_json(*error_message_) : nlohmann::ordered_json(nullptr);
  // A task cancelled while it waited has an end but no start, so its duration stays null. Started
  // at 100.0 and completed at 102.5 gives 2.5.
  record["duration"] = started_at_ && completed_at_
                           ? nlohmann::ordered_json(*completed_at_ - *started_at_)
                           : nlohmann::ordered_json(nullptr);
  return record;
}

TaskStatus Task::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<std::string> Task::error_message() const {
  std::lock_guard lock(mutex_);
  return error_message_;
}

std::optional<nlohmann::ordered_json> Task::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

void Task::set_result(nlohmann::ordered_json result) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
}

void Task::set_error_message(std::string message) {
  std::lock_guard lock(mutex_);
  error_message_ = std::move(message);
}

nlohmann::ordered_json Task::figures() const {
  std::lock_guard lock(mutex_);
  return figures_;
}

std::string Task::failure_reason() const {
  std::lock_guard lock(mutex_);
  if (status_ != TaskStatus::FAILED) return "";
  if (failure_) return failure_->reason;
  return error_message_.value_or("");
}

FailureKind Task::failure_kind() const {
  std::lock_guard lock(mutex_);
  // Only mark_failed() fills failure_, so a run ended by mark_completed(false) reads as internal.
  return failure_ ? failure_->kind : FailureKind::internal;
}

void Task::set_figures(nlohmann::ordered_json figures) {
  std::lock_guard lock(mutex_);
  figures_ = std::move(figures);
}

std::optional<std::string> Task::warning() const {
  std::lock_guard lock(mutex_);
  return warning_;
}

void Task::set_warning(std::string warning) {
  std::lock_guard lock(mutex_);
  warning_ = std::move(warning);
}

}  // namespace veltrin
