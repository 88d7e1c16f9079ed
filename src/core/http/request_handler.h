#pragma once

// Routing and answers of one request to the price intake service.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/oracle.h"
#include "core/http/exchange.h"
#include "core/http/ip_manager.h"
#include "core/http/load_backlog.h"
#include "core/journal/run_journal.h"
#include "core/log/logger.h"
#include "util/result.h"
#include "util/worker_pool.h"

namespace veltrin {

// Which document a load is: its number (the run journal's, else the order
// received since the server was made), and the address that sent it.
struct DocumentOrigin {
  std::uint64_t number = 0;
  std::string sender;
};

// The loading rule the server hands price documents to: reading a request body
// into a document (absent when it is not valid JSON), and loading one document
// through the server's shared wrapper, which says whether it was loaded or why not.
struct PriceLoading {
  std::function<std::optional<nlohmann::ordered_json>(std::string_view body)> parse;
  std::function<Result<void>(const nlohmann::ordered_json& document, const DocumentOrigin& origin,
                             OracleWrapper& wrapper)>
      load;
  // Told when the program ends before a queued document's load did;
  // `started` says whether the load had begun. May be empty.
  std::function<void(const nlohmann::ordered_json& document, const DocumentOrigin& origin,
                     bool started)>
      not_loaded;
};

// Where the /status record takes the queue's and the scheduler's records
// from; an absent source reports null.
struct StatusSources {
  std::function<nlohmann::ordered_json()> queue_status;
  std::function<nlohmann::ordered_json()> scheduler_status;
};

// One instance per GET or POST request, on the serving thread: the access
// check first (a body is read ahead only for senders it lets in), then the route. Every failure
// ends in an answer and a log line under [HTTP]; nothing raises.
class VeltrinRequestHandler {
 public:
  // `ip_manager` may be null: every client is then let through.
  VeltrinRequestHandler(HttpExchange& exchange, OracleWrapper& oracle_connector,
                        WorkerPool& executor, IPManager* ip_manager, const StatusSources& status,
                        const PriceLoading& loading, RunJournal* journal,
                        std::uint64_t& documents_received, LoadBacklog& backlog,
                        ComponentLogger logger);

  void handle();

  // Whether the route of `method` and `target` reads the request's body.
  static bool takes_body(const std::string& method, const std::string& target);

 private:
  bool _check_ip_access();
  void route(const std::string& path);
  void _handle_ping();
  void _handle_status();
  void _handle_load();
  void _handle_document(const std::string& number);
  void _handle_journal();
  void _queue_document(std::shared_ptr<const nlohmann::ordered_json> document, std::size_t size);
  void _send_json_response(unsigned status, const nlohmann::ordered_json& data);
  void _send_text_response(unsigned status, const std::string& text);
  void _send_error_response(unsigned status, const std::string& message);
  void _refuse_for_now();

  HttpExchange& exchange_;
  OracleWrapper& oracle_connector_;
  WorkerPool& executor_;
  IPManager* ip_manager_;
  const StatusSources& status_;
  const PriceLoading& loading_;
  RunJournal* journal_;
  std::uint64_t& documents_received_;
  LoadBacklog& backlog_;
  ComponentLogger logger_;
};

}  // namespace veltrin
