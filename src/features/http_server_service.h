#pragma once

// The process-wide HTTP server, which hands price documents to the loading
// rule and reports the process-wide scheduler in /status.

#include <optional>

#include "core/http/server.h"

namespace veltrin {

// The loading rule of this program: parse_json_data and process_prices.
PriceLoading price_loading();

// The process-wide server, made on the first call with the port from the
// settings; never destroyed.
VeltrinHTTPServer& get_http_server();
// Sets the port when one is given, then starts; the result of start.
bool start_server(std::optional<int> port = std::nullopt);
bool stop_server();
bool is_server_running();

}  // namespace veltrin
