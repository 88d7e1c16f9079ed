/*
 * Turns journal records into JSON objects whose keys keep the order written here. A value that is
 * absent becomes null instead of being left out, so all objects of one record type have the same
 * keys.
 */
#include "core/journal/journal_records.h"

#include "util/clock.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// Tests whether a time is present, not its value, so 0 is still shown as a time.
Json time_or_null(const std::optional<double>& unix_seconds) {
  return unix_seconds ? Json(local_time_text(*unix_seconds)) : Json();
}

Json text_or_null(const std::string& text) { return text.empty() ? Json() : Json(text); }

}  // namespace

std::string local_time_text(double unix_seconds) {
  return clock::format_local(clock::from_unix_seconds(unix_seconds), "%Y-%m-%d %H:%M:%S");
}

// The stored end of a running or interrupted run is no real end, so it is given as null; as text
// it would look like a run that had finished.
Json to_json(const TaskRunRecord& run) {
  return Json{{"id", run.id},
              {"kind", run.kind},
              {"started_by", run.started_by},
              {"started_at", time_or_null(run.started_at)},
              {"ended_at", run.outcome == kRunRunning || run.outcome == kRunInterrupted
                               ? Json()
                               : Json(local_time_text(run.ended_at))},
              {"outcome", run.outcome},
              {"reason", text_or_null(run.reason)},
              {"figures", run.figures}};
}

Json to_json(const DocumentRecord& document) {
  // A commit time of 0 stays a number; only an absent one becomes null.
  return Json{{"number", document.number},
              {"received_at", local_time_text(document.received_at)},
              {"sender", document.sender},
              {"entries", document.entries},
              {"outcome", document.outcome},
              {"reason", text_or_null(document.reason)},
              {"seconds_to_commit",
               document.seconds_to_commit ? Json(*document.seconds_to_commit) : Json()}};
}

Json to_json(const RefusedRequestRecord& refused) {
  return Json{{"id", refused.id},         {"refused_at", local_time_text(refused.refused_at)},
              {"sender", refused.sender}, {"status", refused.status},
              {"reason", refused.reason}, {"count", refused.count}};
}

}  // namespace veltrin
