/*
 * Builds the health answer from four separate checks, each turned into the same small JSON part.
 * report() runs the outcomes of the intake, the database, the journal and the scheduler through
 * one lambda, which also clears a shared flag on a failure, so one failing part makes the whole
 * answer "failing" while the others are still reported. The database part comes from the probe,
 * which the constructor hands connect_once() as its way to test the connection.
 */
#include "core/http/health_check.h"

#include "core/db/without_secrets.h"
#include "core/journal/journal_records.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// The connection is closed as soon as it opens, since only the fact that it opened counts; a
// failure passes on its kind and reason unchanged.
Result<void> connect_once(OracleWrapper& wrapper, const OracleEnvironment& oracle) {
  Result<std::unique_ptr<db::Connection>> connection = connect(wrapper.connect_string(), oracle);
  if (!connection) return Failure{connection.kind(), connection.reason()};
  close_quietly(**connection);
  return {};
}

// value() throws on anything but an object, hence the test before it; an absent member counts as
// false.
bool member_true(const Json& record, const char* name) {
  return record.is_object() && record.value(name, false);
}

// Stops at the first failure, so the reason names the earliest broken link: no scheduler, not
// running, thread ended, queue worker down. The status functions may be empty, and calling an
// empty std::function throws, so each is tested before its call.
Result<void> scheduler_works(const StatusSources& status) {
  if (!status.scheduler_status)
    return Failure{FailureKind::internal, "the program runs without the hourly scheduler"};
  Json scheduler = status.scheduler_status();
  if (!member_true(scheduler, "running"))
    return Failure{FailureKind::internal, "the scheduler is not running"};
  if (!member_true(scheduler, "thread_alive"))
    return Failure{FailureKind::internal, "the scheduler's thread has ended"};
  // What the scheduler starts runs on the queue's worker.
  if (!status.queue_status || !member_true(status.queue_status(), "worker_running"))
    return Failure{FailureKind::internal, "the task queue's worker is not running"};
  return {};
}

}  // namespace

// The probe's callable owns its copy of `oracle` but holds `wrapper` by reference.
HealthCheck::HealthCheck(DocumentIntake& intake, OracleWrapper& wrapper, OracleEnvironment oracle,
                         std::shared_ptr<Config> settings)
    : intake_(intake),
      settings_(std::move(settings)),
      database_([&wrapper, oracle = std::move(oracle)] { return connect_once(wrapper, oracle); }) {}

Json HealthCheck::report(RunJournal* journal, const StatusSources& status) {
  bool all_ok = true;
  auto check = [&](const Result<void>& outcome) {
    Json part{{"ok", outcome.ok()}};
    if (!outcome) {
      all_ok = false;
      // The reason can carry text from the layers below, so it is stripped of the settings'
      // secrets before it enters the answer.
      part["reason"] = without_secrets(outcome.reason(), *settings_);
    }
    return part;
  };
  Json checks = Json::object();
  checks["intake"] = check(intake_.check());
  // Added after the check, because the assignment above replaces the whole part.
  checks["intake"]["backlog_documents"] = intake_.backlog_documents();
  DatabaseProbe::Outcome database = database_.latest();
  checks["database"] = check(database.connected);
  checks["database"]["checked_at"] = local_time_text(clock::unix_seconds(database.checked_at));
  // A null journal is a failure, not a skipped check.
  checks["journal"] =
      check(journal ? journal->check()
                    : Result<void>(Failure{FailureKind::internal, "no run journal is kept"}));
  checks["scheduler"] = check(scheduler_works(status));
  // The flag is read here, once all four checks have had their chance to clear it.
  return Json{{"status", all_ok ? "ok" : "failing"}, {"checks", std::move(checks)}};
}

}  // namespace veltrin
