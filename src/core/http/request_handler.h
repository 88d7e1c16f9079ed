#pragma once

// Routing and answers of one request to the price intake service.

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "core/db/oracle.h"
#include "core/http/document_intake.h"
#include "core/http/exchange.h"
#include "core/http/health_check.h"
#include "core/http/ip_manager.h"
#include "core/http/price_loading.h"
#include "core/http/status_sources.h"
#include "core/journal/run_journal.h"
#include "core/log/logger.h"
#include "core/metrics/program_metrics.h"

namespace veltrin {

// One instance per GET or POST request, on the serving thread: the access
// check first (a body is read ahead only for senders it lets in), then the route. Every failure
// ends in an answer and a log line under [HTTP]; nothing raises.
class VeltrinRequestHandler {
 public:
  // `ip_manager` may be null: every client is then let through.
  VeltrinRequestHandler(HttpExchange& exchange, OracleWrapper& oracle_wrapper,
                        DocumentIntake& intake, IPManager* ip_manager, const StatusSources& status,
                        const PriceLoading& loading, RunJournal* journal, HealthCheck& health,
                        const ProgramMetrics& metrics, ComponentLogger logger);

  void handle();

  // Whether the route of `method` and `target` reads the request's body.
  static bool takes_body(const std::string& method, const std::string& target);
  // A route the handler answers: its method and path, "N" standing for any
  // document number ("/load/N").
  struct Route {
    std::string_view method;
    std::string_view path;
  };
  // Every route, in the order they are matched.
  static std::span<const Route> routes();
  // The route `method` and `target` (query string included) go to, as
  // requests are counted: the path of one of routes(), or "other" for what
  // no route takes.
  static std::string route_name(const std::string& method, const std::string& target);

 private:
  bool _check_ip_access();
  void route(const std::string& path);
  void _handle_ping();
  void _handle_status();
  void _handle_load();
  void _handle_document(const std::string& number);
  void _handle_journal();
  void _handle_health();
  void _handle_metrics();
  void _queue_document(nlohmann::ordered_json document);
  void _send_json_response(unsigned status, const nlohmann::ordered_json& data);
  void _send_error_response(unsigned status, const std::string& message);
  void _refuse_for_now();

  HttpExchange& exchange_;
  OracleWrapper& oracle_wrapper_;
  DocumentIntake& intake_;
  IPManager* ip_manager_;
  const StatusSources& status_;
  const PriceLoading& loading_;
  RunJournal* journal_;
  HealthCheck& health_;
  const ProgramMetrics& metrics_;
  ComponentLogger logger_;
};

}  // namespace veltrin
