/*
 * Counts the program's events in memory and renders them as metrics text on request. The reporting
 * methods add to counts_ under mutex_; exposition() copies counts_ under the same lock and builds
 * its families from the copy, so reporters do not wait for the formatting. Two values are not
 * counted here but fetched for each rendering: the backlog comes as an argument, the outbox's size
 * from a callback. Nothing is stored, so the counts begin at zero with each new object.
 */
#include "core/metrics/program_metrics.h"

#include <algorithm>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/metrics_text.h"

namespace veltrin {
namespace {

using metrics_text::Family;
using metrics_text::MetricType;

// The samples start empty; exposition() fills them in.
Family family(std::string name, std::string help, MetricType type) {
  return {std::move(name), std::move(help), type, {}};
}

}  // namespace

ProgramMetrics::ProgramMetrics() : started_at_(clock::unix_seconds()) {}

void ProgramMetrics::document_committed(std::int64_t entries, double seconds) {
  // Finds the first bound not below `seconds`, so a value equal to a bound falls in that bound's
  // bucket: 0.3 and 0.5 both give index 3. 400 lies above the last bound and gives index 12, the
  // extra slot at the end.
  auto bucket = std::lower_bound(kCommitSecondsBounds.begin(), kCommitSecondsBounds.end(), seconds);
  std::lock_guard lock(mutex_);
  ++counts_.committed;
  // A negative count is taken as 0, since the cast to unsigned would turn it into a huge number.
  counts_.entries_loaded += static_cast<std::uint64_t>(std::max<std::int64_t>(entries, 0));
  ++counts_.commit_buckets[static_cast<std::size_t>(bucket - kCommitSecondsBounds.begin())];
  counts_.commit_seconds_sum += seconds;
}

void ProgramMetrics::document_failed() {
  std::lock_guard lock(mutex_);
  ++counts_.failed;
}

void ProgramMetrics::task_run_ended(const std::string& kind, const std::string& outcome,
                                    bool succeeded, double ended_at) {
  std::lock_guard lock(mutex_);
  ++counts_.task_runs[{kind, outcome}];
  if (succeeded) {
    // A new kind starts at 0. The maximum keeps the latest success when reports arrive out of
    // order: 200 followed by 150 stays 200.
    double& last = counts_.last_success[kind];
    last = std::max(last, ended_at);
  }
}

// Each new pair of route and status adds a map entry that is not removed, so routes taken from
// request text would let the map grow without limit.
void ProgramMetrics::request_answered(const std::string& route, unsigned status) {
  std::lock_guard lock(mutex_);
  ++counts_.requests[{route, status}];
}

void ProgramMetrics::set_outbox_waiting(std::function<std::size_t()> count) {
  std::lock_guard lock(mutex_);
  outbox_waiting_ = std::move(count);
}

std::string ProgramMetrics::exposition(std::size_t backlog_documents) const {
  Counts counts;
  std::function<std::size_t()> outbox;
  {
    // The callback is copied along with the counts, so a set_outbox_waiting() during the
    // formatting cannot pull it away while it is in use.
    std::lock_guard lock(mutex_);
    counts = counts_;
    outbox = outbox_waiting_;
  }
  std::vector<Family> families;
  Family documents =
      family("veltrin_documents_total", "Price documents by outcome", MetricType::counter);
  // Both outcomes are written even at zero, unlike the task runs and requests below, which have no
  // sample until their first report.
  documents.samples = {{"", {{"outcome", "committed"}}, static_cast<double>(counts.committed)},
                       {"", {{"outcome", "failed"}}, static_cast<double>(counts.failed)}};
  families.push_back(std::move(documents));

  Family entries =
      family("veltrin_price_entries_loaded_total",
             "Price entries of the documents committed to the PMS", MetricType::counter);
  entries.samples = {{"", {}, static_cast<double>(counts.entries_loaded)}};
  families.push_back(std::move(entries));

  Family backlog = family("veltrin_load_backlog_documents",
                          "Price documents accepted and not yet loaded", MetricType::gauge);
  backlog.samples = {{"", {}, static_cast<double>(backlog_documents)}};
  families.push_back(std::move(backlog));

  Family commit =
      family("veltrin_document_commit_seconds",
             "Seconds from a price document's receipt to its commit", MetricType::histogram);
  // Thirteen counts go with twelve bounds, the last being for times above 300 seconds. Each count
  // covers its own interval and is not a running total.
  metrics_text::add_histogram(commit, {},
                              {{kCommitSecondsBounds.begin(), kCommitSecondsBounds.end()},
                               {counts.commit_buckets.begin(), counts.commit_buckets.end()},
                               counts.commit_seconds_sum});
  families.push_back(std::move(commit));

  Family runs =
      family("veltrin_task_runs_total", "Task runs by kind and outcome", MetricType::counter);
  for (const auto& [key, count] : counts.task_runs)
    runs.samples.push_back(
        {"", {{"kind", key.first}, {"outcome", key.second}}, static_cast<double>(count)});
  families.push_back(std::move(runs));

  Family last = family("veltrin_task_last_success_timestamp_seconds",
                       "When a task of each kind last succeeded (unix seconds)", MetricType::gauge);
  // A kind that has run but not yet succeeded has no sample here, rather than a time of 0.
  for (const auto& [kind, at] : counts.last_success)
    last.samples.push_back({"", {{"kind", kind}}, at});
  families.push_back(std::move(last));

  Family requests = family("veltrin_http_requests_total", "HTTP requests by route and status",
                           MetricType::counter);
  for (const auto& [key, count] : counts.requests)
    requests.samples.push_back({"",
                                {{"route", key.first}, {"status", std::to_string(key.second)}},
                                static_cast<double>(count)});
  families.push_back(std::move(requests));

  Family mails = family("veltrin_outbox_mails", "Mails waiting in the outbox to be sent again",
                        MetricType::gauge);
  // The callback may take a lock of its own, as mutex_ is no longer held here. It runs on the
  // scraping thread, so a slow one delays the answer.
  mails.samples = {{"", {}, static_cast<double>(outbox ? outbox() : 0)}};
  families.push_back(std::move(mails));

  Family start = family("veltrin_start_time_seconds", "When the program started (unix seconds)",
                        MetricType::gauge);
  // Read without the lock, as it is const and set at construction.
  start.samples = {{"", {}, started_at_}};
  families.push_back(std::move(start));
  return metrics_text::exposition(families);
}

}  // namespace veltrin
