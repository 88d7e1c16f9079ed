#pragma once

// The price intake service: GET /, /ping, /status, /health, /metrics, /load/N, /journal and
// POST /load over HTTP, with the IP access check before every GET and POST. Log lines go
// under [HTTP].

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/db/oracle.h"
#include "core/http/document_intake.h"
#include "core/http/health_check.h"
#include "core/http/ip_manager.h"
#include "core/http/listener.h"
#include "core/http/price_loading.h"
#include "core/http/request_handler.h"
#include "core/journal/run_journal.h"
#include "core/log/logger.h"
#include "core/metrics/program_metrics.h"
#include "core/settings/config.h"
#include "util/result.h"

namespace veltrin {

// What the server takes from the rest of the program: the program's own
// parts, or a test's.
struct HttpServerParts {
  // Required, as is `loading`: the server refuses to be made without them.
  std::shared_ptr<Config> config;
  ComponentLogger logger{"HTTP"};
  // The shared wrapper's parts; its settings are `config`.
  OracleEnvironment oracle;
  // Usually handed over by the start-up object with set_status_sources().
  StatusSources status;
  PriceLoading loading;
  HttpLimits limits;
  LoadBacklogLimits backlog;
  // Where documents and requests are counted and GET /metrics reads; made
  // by the server when absent.
  std::shared_ptr<ProgramMetrics> metrics;
};

// Owns the listening socket and its serving thread, the intake that loads
// price documents on its workers, and one OracleWrapper those loads and
// /status share (so /status waits for a load in progress). start, stop, set_port and
// set_ip_manager come from the interface thread; the serving thread handles
// one request at a time.
class VeltrinHTTPServer {
 public:
  // The port is `port`, else the setting server_port (8000 when missing or not
  // an integer). The pool of `max_workers` and the wrapper (not connected
  // until a load needs it) are made here and live as long as the server.
  explicit VeltrinHTTPServer(std::optional<int> port = std::nullopt, int max_workers = 5,
                             HttpServerParts parts = {});
  // Stops serving and waits for the loads handed to the pool.
  ~VeltrinHTTPServer();
  VeltrinHTTPServer(const VeltrinHTTPServer&) = delete;
  VeltrinHTTPServer& operator=(const VeltrinHTTPServer&) = delete;

  // Listens on 0.0.0.0 and the port on a new serving thread. Succeeds when
  // the server runs after the call (also when it already ran); fails, logged,
  // when the socket cannot be opened: unreachable with the port and "another
  // program" when that program holds it, bad_input for a port out of range.
  // The reason is the cause alone; the log line puts its heading before it.
  Result<void> start();
  // Stops listening once the request in progress is answered, waiting at most
  // 5 seconds for the serving thread. Fails (logged) when stopping raised.
  Result<void> stop();
  // Stops, shuts the pool down (waiting for loads in work), disconnects the wrapper.
  void cleanup();
  // Judges every request from the next one on; null lets everyone through.
  void set_ip_manager(IPManager* ip_manager);
  // Where documents are numbered and their outcomes kept, with the /load
  // requests refused before a document existed (400, 403, 411, 413, 503),
  // and what GET /load/N and /journal read; null: numbered from 1, nothing kept. Only
  // before start(), like the status sources.
  void set_journal(RunJournal* journal);
  // Where /status takes the queue's and scheduler's records from. Only before
  // start(): the serving thread reads them without a lock.
  void set_status_sources(StatusSources status);
  // Waits until every load handed to the pool so far has ended.
  void wait_for_loads();
  // For the program's end: loads what was accepted for at most `wait`, then
  // drops the loads not yet begun; each document left is logged by the
  // loading rule. True when none was left.
  bool finish_loads(std::chrono::milliseconds wait);

  // The counters /metrics answers; the journal's task runs are counted here too.
  ProgramMetrics& metrics() { return *metrics_; }

  // Takes effect at the next start.
  void set_port(int port) { port_ = port; }
  // The port set, or the one listened on while running when it was set to 0.
  int port() const { return port_; }
  bool is_running() const { return is_running_; }

 private:
  void _run_server(std::shared_ptr<HttpListener> listener, std::promise<void> ended);
  void handle(HttpExchange& exchange);
  bool wants_body_early(const std::string& method, const std::string& target,
                        const std::string& client_ip);
  // Into the journal when it refused a /load request before a document existed.
  void note_refusal(const std::string& method, const std::string& target,
                    const std::string& client_ip, unsigned status, const std::string& reason);

  std::shared_ptr<Config> config_;
  ComponentLogger logger_;
  HttpLimits limits_;
  StatusSources status_;
  PriceLoading loading_;
  std::atomic<int> port_;
  std::shared_ptr<ProgramMetrics> metrics_;
  std::unique_ptr<OracleWrapper> oracle_wrapper_;
  DocumentIntake intake_;
  HealthCheck health_;
  std::atomic<IPManager*> ip_manager_{nullptr};
  RunJournal* journal_ = nullptr;
  std::shared_ptr<HttpListener> server_;
  std::thread server_thread_;
  std::future<void> server_ended_;
  std::atomic<bool> is_running_{false};
};

}  // namespace veltrin
