/*
 * Holds the one HTTP server of the process and wires it to the price loading rule and the
 * scheduler's status. start_server, stop_server and is_server_running go through get_http_server,
 * so whichever is called first creates the server.
 */
#include "features/http_server_service.h"

#include "features/scheduler_service.h"
#include "features/veltrin_logic.h"

namespace veltrin {

PriceLoading price_loading() {
  return {.parse = [](std::string_view body) { return parse_json_data(body); },
          .load = [](const nlohmann::ordered_json& document,
                     OracleWrapper& wrapper) { process_prices(document, &wrapper); }};
}

VeltrinHTTPServer& get_http_server() {
  static VeltrinHTTPServer* server = [] {
    HttpServerParts parts;
    parts.status.scheduler_status = [] { return get_scheduler_status(); };
    parts.loading = price_loading();
    return new VeltrinHTTPServer(std::nullopt, 5, std::move(parts));
  }();
  return *server;
}

bool start_server(std::optional<int> port) {
  VeltrinHTTPServer& server = get_http_server();
  // Set before the start, so that the start already sees the new port.
  if (port) server.set_port(*port);
  return server.start();
}

bool stop_server() { return get_http_server().stop(); }

bool is_server_running() { return get_http_server().is_running(); }

}  // namespace veltrin
