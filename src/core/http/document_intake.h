#pragma once

// What happens to a price document once its body is in and read: it gets its
// number, waits in the bounded backlog for one of the load workers, is loaded
// through the shared wrapper, and its outcome reaches the run journal. Any
// thread may call it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/oracle.h"
#include "core/http/load_backlog.h"
#include "core/http/price_loading.h"
#include "core/journal/run_journal.h"
#include "core/log/logger.h"
#include "core/metrics/program_metrics.h"
#include "util/result.h"
#include "util/worker_pool.h"

namespace veltrin {

class DocumentIntake {
 public:
  // `loading` and `wrapper` must outlive the intake; `workers` loads run at
  // once. A load that raises is logged through `logger`.
  DocumentIntake(const PriceLoading& loading, OracleWrapper& wrapper, LoadBacklogLimits limits,
                 std::size_t workers, ComponentLogger logger);

  // Where documents are numbered and their outcomes kept; null: numbered
  // from 1 by the intake, nothing kept. Only before the first accept().
  void set_journal(RunJournal* journal) { journal_ = journal; }
  // Where each document's outcome is counted once it has one; null: nowhere.
  // Only before the first accept().
  void set_metrics(ProgramMetrics* metrics) { metrics_ = metrics; }

  // Takes `document` from `sender` for loading: its number, and whether it
  // may be told. Fails refused when the backlog is full (the sender should
  // send again later), internal when the workers take no more (the program
  // stops).
  Result<DocumentNumber> accept(nlohmann::ordered_json document, const std::string& sender);

  // The log line for refused documents, at most once a minute.
  std::optional<std::string> refusal_line() { return backlog_.refusal_line(); }

  // The documents accepted and not yet loaded (waiting or loading).
  std::size_t backlog_documents() { return backlog_.documents(); }
  // Fails refused, saying what waits, while the next document would be refused.
  Result<void> check();

  // Waits until every load accepted so far has ended.
  void wait_idle() { workers_.wait_idle(); }
  // For the program's end: loads what was accepted for at most `wait`, then
  // drops the loads not yet begun; each one left is told to the loading rule
  // and the journal. True when none was left.
  bool finish(std::chrono::milliseconds wait) { return workers_.finish(wait); }
  // Takes no more documents and waits for those accepted.
  void shutdown() { workers_.shutdown(); }

 private:
  struct Job;
  DocumentNumber number_for(std::size_t entries, const std::string& sender);
  void load(const Job& job);
  void log_escaped(const Job& job, const std::string& reason);
  void not_loaded(const Job& job, bool started);
  void finished(const Job& job, const Result<void>& loaded, std::optional<double> seconds);

  const PriceLoading& loading_;
  OracleWrapper& wrapper_;
  ComponentLogger logger_;
  RunJournal* journal_ = nullptr;
  ProgramMetrics* metrics_ = nullptr;
  LoadBacklogLimits limits_;
  LoadBacklog backlog_;
  std::mutex numbering_mutex_;
  std::uint64_t documents_received_ = 0;  // without a journal only
  WorkerPool workers_;
};

}  // namespace veltrin
