#pragma once

// What the run journal keeps: one record per task run and per price document.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace veltrin {

// Outcomes of a task run.
inline constexpr const char* kRunSucceeded = "succeeded";
inline constexpr const char* kRunFailed = "failed";
inline constexpr const char* kRunCancelled = "cancelled";
// Stored when a run starts, until it ends.
inline constexpr const char* kRunRunning = "running";
// Left running by a run of the program that ended: how it went is unknown.
inline constexpr const char* kRunInterrupted = "interrupted";
// A scheduled hour that passed without its run: a failure of that kind.
inline constexpr const char* kRunMissed = "missed";
// Ended with mails kept to be sent again; later succeeded, failed or replaced.
inline constexpr const char* kRunWaiting = "waiting";
// Its mail waited until a newer export of the same file replaced it.
inline constexpr const char* kRunReplaced = "replaced";
// Begins the reason of a run that succeeded but did not do all it was asked
// (its outcome stays succeeded, so alerts and the status line see a success).
inline constexpr const char* kSucceededWithWarning = "succeeded with a warning: ";

// Outcomes of a price document.
inline constexpr const char* kDocumentQueued = "queued";
inline constexpr const char* kDocumentCommitted = "committed";
inline constexpr const char* kDocumentFailed = "failed";
// Left without an outcome by a run that ended: whether it reached the PMS is unknown.
inline constexpr const char* kDocumentInterrupted = "interrupted";

// The kind under which failed documents are watched, beside the task names.
inline constexpr const char* kDocumentKind = "load";

// Times are seconds since 1970 (UTC), as the clock gives them.
struct TaskRunRecord {
  std::int64_t id = 0;  // given by the journal
  std::string kind;     // the task's name
  std::string started_by;
  std::optional<double> started_at;  // absent for a run that never began
  double ended_at = 0;               // as started_at while running or when interrupted
  std::string outcome;
  // Empty unless failed, cancelled, missed, waiting, or succeeded with a warning.
  std::string reason;
  nlohmann::ordered_json figures = nlohmann::ordered_json::object();
};

struct DocumentRecord {
  std::uint64_t number = 0;
  double received_at = 0;
  std::string sender;
  std::int64_t entries = 0;
  std::string outcome = kDocumentQueued;
  std::string reason;
  std::optional<double> seconds_to_commit;
};

// Requests to /load refused before a document existed (a body that is no
// document, a blocked sender, no length, too large, the intake full), one
// record for many: of one sender and status at most one a second
// (RefusalLimit). Bodies are never kept.
struct RefusedRequestRecord {
  std::int64_t id = 0;    // given by the journal
  double refused_at = 0;  // the latest refusal it stands for
  std::string sender;
  unsigned status = 0;
  std::string reason;      // that of the latest refusal
  std::int64_t count = 1;  // the refusals it stands for
};

// A journal time as local "YYYY-MM-DD HH:MM:SS".
std::string local_time_text(double unix_seconds);

// The records as the HTTP answers and the window show them: local times as
// "YYYY-MM-DD HH:MM:SS", an empty reason as null.
nlohmann::ordered_json to_json(const TaskRunRecord& run);
nlohmann::ordered_json to_json(const DocumentRecord& document);
nlohmann::ordered_json to_json(const RefusedRequestRecord& refused);

}  // namespace veltrin
