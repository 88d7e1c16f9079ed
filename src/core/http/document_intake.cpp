/*
 * Carries a parsed document from acceptance to its recorded outcome. Accepting it takes a place in
 * the backlog, then a number, and hands a job to the worker pool. The job goes on in load(), or in
 * not_loaded() when the pool gives it up, and both report through finished(). The place is given
 * back with the size it was taken with, so that size travels in the job.
 */
#include "core/http/document_intake.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "util/free_memory.h"
#include "util/json_footprint.h"

namespace veltrin {

// Copied into both callbacks given to the pool; the shared pointer keeps those copies from
// duplicating the document.
struct DocumentIntake::Job {
  std::shared_ptr<const nlohmann::ordered_json> document;
  DocumentOrigin origin;
  std::size_t size = 0;  // what the parsed document holds in memory
  std::size_t entries = 0;
  std::chrono::steady_clock::time_point received;
};

// The pool is the last member and so is destroyed first, while the backlog and logger its jobs use
// still exist.
DocumentIntake::DocumentIntake(const PriceLoading& loading, OracleWrapper& wrapper,
                               LoadBacklogLimits limits, std::size_t workers,
                               ComponentLogger logger)
    : loading_(loading),
      wrapper_(wrapper),
      logger_(std::move(logger)),
      limits_(limits),
      backlog_(limits),
      workers_(workers) {}

Result<DocumentNumber> DocumentIntake::accept(nlohmann::ordered_json document,
                                              const std::string& sender) {
  std::size_t size = json_footprint::bytes_of(document);
  // Comes before the numbering, so a refused document uses up no number and leaves no journal
  // entry.
  if (!backlog_.try_admit(size))
    return Failure{FailureKind::refused, "Too many documents waiting; send again"};
  Job job;
  job.document = std::make_shared<const nlohmann::ordered_json>(std::move(document));
  job.size = size;
  job.received = std::chrono::steady_clock::now();
  job.entries = loading_.entries ? loading_.entries(*job.document) : 0;
  DocumentNumber number = number_for(job.entries, sender);
  job.origin = {number.value, sender};
  try {
    workers_.submit([this, job] { load(job); },
                    [this, job](bool started) { not_loaded(job, started); });
  } catch (const std::exception& error) {
    backlog_.leave(size);  // a pool that takes no more jobs must not keep its place
    Failure failure{FailureKind::internal, error.what()};
    // The document has its number already, so the failure is recorded under it; without a load
    // there is no duration.
    finished(job, failure, std::nullopt);
    return failure;
  }
  return number;
}

DocumentNumber DocumentIntake::number_for(std::size_t entries, const std::string& sender) {
  if (journal_) return journal_->document_received(sender, static_cast<std::int64_t>(entries));
  // Several threads may accept at once; the lock keeps them from drawing the same number.
  std::lock_guard lock(numbering_mutex_);
  return {++documents_received_, std::nullopt};
}

// A load that raises fails its document with the reason; whatever happens,
// the document leaves the backlog.
void DocumentIntake::load(const Job& job) {
  Result<void> loaded;
  try {
    loaded = loading_.load(*job.document, job.origin, wrapper_);
  } catch (const std::exception& error) {
    loaded = Failure{FailureKind::internal, fmt::format("the load failed: {}", error.what())};
    log_escaped(job, loaded.reason());
  } catch (...) {
    loaded = Failure{FailureKind::internal, "the load failed with an unknown error"};
    log_escaped(job, loaded.reason());
  }
  // Counted from acceptance, not from the load's start: 2 s in the queue and 3 s of loading give
  // 5.
  std::chrono::duration<double> waited = std::chrono::steady_clock::now() - job.received;
  // Recorded before the place is freed, so a loaded document that no longer counts as waiting has
  // its outcome.
  finished(job, loaded, waited.count());
  backlog_.leave(job.size);
  // A burst's documents leave their memory with the allocator otherwise.
  if (backlog_.drained_after_burst()) memory::release_free_memory();
}

// The loading rule logs its own failures; one that escaped it is logged here.
void DocumentIntake::log_escaped(const Job& job, const std::string& reason) {
  logger_.error(
      fmt::format("Price document {} from {}: {}", job.origin.number, job.origin.sender, reason));
}

void DocumentIntake::not_loaded(const Job& job, bool started) {
  // A load already begun gives its place back itself at the end of load(); doing it here too would
  // free it twice.
  if (!started) backlog_.leave(job.size);
  if (loading_.not_loaded) loading_.not_loaded(*job.document, job.origin, started);
  finished(job,
           Failure{FailureKind::internal, started ? "the program stopped while it was being loaded"
                                                  : "the program stopped before its turn"},
           std::nullopt);
}

void DocumentIntake::finished(const Job& job, const Result<void>& loaded,
                              std::optional<double> seconds) {
  if (journal_) journal_->document_finished(job.origin.number, loaded, seconds);
  if (!metrics_) return;
  if (loaded) {
    // Success is reported only by load(), which passes the seconds; the other callers report
    // failures without them.
    metrics_->document_committed(static_cast<std::int64_t>(job.entries), seconds.value_or(0));
  } else {
    metrics_->document_failed();
  }
}

Result<void> DocumentIntake::check() {
  if (!backlog_.full()) return {};
  // The count is read after the test, so with loads ending meanwhile it can be below the limit it
  // is shown with.
  return Failure{FailureKind::refused,
                 fmt::format("the backlog is full ({} documents waiting, at most {} or {} bytes); "
                             "senders are asked to send again",
                             backlog_.documents(), limits_.documents, limits_.bytes)};
}

}  // namespace veltrin
