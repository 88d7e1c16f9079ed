#pragma once

// The program's counters for metric scrapers: price documents and their
// entries, receipt-to-commit times, task runs, HTTP requests, and the gauges
// read when scraped. The places that know an outcome report it here once;
// any thread may, each report taking one short lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace veltrin {

class ProgramMetrics {
 public:
  // Upper bounds, in seconds, of the receipt-to-commit histogram's buckets.
  static constexpr std::array<double, 12> kCommitSecondsBounds{0.05, 0.1, 0.25, 0.5, 1,   2.5,
                                                               5,    10,  30,   60,  120, 300};

  // The start time is the clock's moment of construction.
  ProgramMetrics();

  // A price document reached the PMS with its `entries`, `seconds` after it
  // was received.
  void document_committed(std::int64_t entries, double seconds);
  // A price document ended without reaching the PMS (refused, failed, or
  // dropped at the program's end).
  void document_failed();
  // A task run of `kind` ended with `outcome` at `ended_at` (unix seconds);
  // `succeeded` says whether that outcome is a success.
  void task_run_ended(const std::string& kind, const std::string& outcome, bool succeeded,
                      double ended_at);
  // A request to `route` was answered with `status`. `route` must come from
  // a fixed set, never from the request itself.
  void request_answered(const std::string& route, unsigned status);

  // Where the number of mails waiting in the outbox comes from; none: 0.
  // Called at each scrape, outside the registry's lock.
  void set_outbox_waiting(std::function<std::size_t()> count);

  // Every family in the text exposition format, with `backlog_documents`
  // (waiting or loading) as the backlog's depth.
  std::string exposition(std::size_t backlog_documents) const;

 private:
  struct Counts {
    std::uint64_t committed = 0;
    std::uint64_t failed = 0;
    std::uint64_t entries_loaded = 0;
    std::array<std::uint64_t, kCommitSecondsBounds.size() + 1> commit_buckets{};
    double commit_seconds_sum = 0;
    std::map<std::pair<std::string, std::string>, std::uint64_t> task_runs;  // kind, outcome
    std::map<std::string, double> last_success;                              // by kind
    std::map<std::pair<std::string, unsigned>, std::uint64_t> requests;      // route, status
  };

  const double started_at_;
  mutable std::mutex mutex_;
  Counts counts_;
  std::function<std::size_t()> outbox_waiting_;
};

}  // namespace veltrin
