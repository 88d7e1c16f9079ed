#include "core/http/server.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace veltrin {
namespace {

constexpr std::chrono::seconds kStopWait{5};

// Called from the initializer list, because port_ and the wrapper already use config_ before the
// constructor's body runs.
std::shared_ptr<Config> required_settings(std::shared_ptr<Config> config) {
  if (!config) throw std::invalid_argument("The HTTP server needs the settings");
  return config;
}

// The exchange as the handler sees it, keeping the status it was answered with.
class AnsweredExchange : public HttpExchange {
 public:
  explicit AnsweredExchange(HttpExchange& exchange) : exchange_(exchange) {}

  const std::string& method() const override { return exchange_.method(); }
  const std::string& target() const override { return exchange_.target(); }
  const std::string& client_ip() const override { return exchange_.client_ip(); }
  std::optional<std::string> header(const std::string& name) const override {
    return exchange_.header(name);
  }
  std::string read_body() override { return exchange_.read_body(); }
  void respond(const HttpResponse& response) override {
    if (!status_) {
      status_ = response.status;
      if (response.status >= 400) error_ = error_text(response);
    }
    exchange_.respond(response);
  }

  // Left unanswered, the listener answers 500.
  unsigned status() const { return status_.value_or(500); }
  // What an error answer told the client was wrong.
  const std::string& error() const { return error_; }

 private:
  // The "error" of a JSON answer, else its text.
  static std::string error_text(const HttpResponse& response) {
    nlohmann::ordered_json body = nlohmann::ordered_json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("error") && body["error"].is_string())
      return body["error"];
    return response.body;
  }

  HttpExchange& exchange_;
  std::optional<unsigned> status_;
  std::string error_;
};

// The answers to /load that refuse a request before any document exists.
bool refuses_before_a_document(const std::string& route, unsigned status) {
  if (route != "/load") return false;
  for (unsigned refusal : {400u, 403u, 411u, 413u, 503u}) {
    if (status == refusal) return true;
  }
  return false;
}

// Counts the request when it leaves the handler, also by an exception.
class RequestCount {
 public:
  RequestCount(ProgramMetrics& metrics, const AnsweredExchange& exchange)
      : metrics_(metrics), exchange_(exchange) {}
  ~RequestCount() {
    metrics_.request_answered(
        VeltrinRequestHandler::route_name(exchange_.method(), exchange_.target()),
        exchange_.status());
  }
  RequestCount(const RequestCount&) = delete;
  RequestCount& operator=(const RequestCount&) = delete;

 private:
  ProgramMetrics& metrics_;
  const AnsweredExchange& exchange_;
};

}  // namespace

VeltrinHTTPServer::VeltrinHTTPServer(std::optional<int> port, int max_workers,
                                     HttpServerParts parts)
    : config_(required_settings(std::move(parts.config))),
      logger_(std::move(parts.logger)),
      limits_(parts.limits),
      status_(std::move(parts.status)),
      loading_(std::move(parts.loading)),
      port_(port ? *port : config_->get_server_port()),
      metrics_(parts.metrics ? std::move(parts.metrics) : std::make_shared<ProgramMetrics>()),
      oracle_wrapper_(create_oracle_wrapper(with_settings(parts.oracle, config_))),
      intake_(loading_, *oracle_wrapper_, parts.backlog,
              max_workers > 0 ? static_cast<std::size_t>(max_workers) : 1, logger_),
      health_(intake_, *oracle_wrapper_, with_settings(std::move(parts.oracle), config_), config_) {
  if (!loading_.parse || !loading_.load)
    throw std::invalid_argument("The HTTP server needs the price-loading rule");
  intake_.set_metrics(metrics_.get());
}

VeltrinHTTPServer::~VeltrinHTTPServer() {
  if (is_running_) (void)stop();  // a failure is logged
  intake_.shutdown();
}

Result<void> VeltrinHTTPServer::start() {
  if (is_running_) {
    logger_.warning("Server is already running");
    return {};
  }
  int port = port_;
  if (port < 0 || port > 65535) {
    std::string reason = fmt::format("port {} is outside 0-65535", port);
    logger_.error("Failed to start HTTP server: " + reason);
    return Failure{FailureKind::bad_input, reason};
  }
  try {
    // No request lines: they are debug records, which the log drops, and
    // making one per request cost the serving thread more than its answer.
    auto listener = std::make_shared<HttpListener>(
        limits_, [this](HttpExchange& exchange) { handle(exchange); }, HttpListener::RequestLog(),
        [logger = logger_](const std::string& line) { logger.warning(line); },
        [this](const std::string& method, const std::string& target, const std::string& client_ip) {
          return wants_body_early(method, target, client_ip);
        },
        [this](const TransportAnswer& answer) {
          note_refusal(answer.method, answer.target, answer.client_ip, answer.status, answer.text);
        });
    listener->open(static_cast<unsigned short>(port));
    port_ = listener->port();
    std::promise<void> ended;
    server_ended_ = ended.get_future();
    server_ = listener;
    server_thread_ = std::thread(&VeltrinHTTPServer::_run_server, this, listener, std::move(ended));
    is_running_ = true;
    logger_.info(fmt::format("Veltrin HTTP server started on port {}", port_.load()));
    return {};
  } catch (const PortInUse& error) {
    server_.reset();
    logger_.error(fmt::format("Failed to start HTTP server: {}", error.what()));
    return Failure{FailureKind::unreachable, error.what()};
  } catch (const std::exception& error) {
    server_.reset();
    logger_.error(fmt::format("Failed to start HTTP server: {}", error.what()));
    return Failure{FailureKind::internal, error.what()};
  }
}

void VeltrinHTTPServer::_run_server(std::shared_ptr<HttpListener> listener,
                                    std::promise<void> ended) {
  try {
    logger_.info(fmt::format("Server listening on port {}", listener->port()));
    listener->serve();
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Server error: {}", error.what()));
  }
  // Reached after an error in serve() too, so stop() need not sit out its full wait for a thread
  // that has already failed.
  ended.set_value();
}

Result<void> VeltrinHTTPServer::stop() {
  if (!is_running_) {
    logger_.warning("Server is not running");
    return {};
  }
  try {
    server_->shut_down();
    logger_.info("HTTP server stopped");
    // A thread still busy after the wait keeps its listener alive and ends on its own.
    if (server_ended_.wait_for(kStopWait) == std::future_status::ready) {
      // The future is ready only once serving has ended, so this join has next to nothing to wait
      // for.
      server_thread_.join();
    } else {
      server_thread_.detach();
    }
    server_.reset();
    is_running_ = false;
    return {};
  } catch (const std::exception& error) {
    // is_running_ is still true here, so stop() can be called again.
    logger_.error(fmt::format("Error stopping HTTP server: {}", error.what()));
    return Failure{FailureKind::internal, error.what()};
  }
}

// The order matters: no request may hand over new documents while the intake shuts down, and the
// wrapper is disconnected only after the loads that use it.
void VeltrinHTTPServer::cleanup() {
  try {
    if (is_running_) (void)stop();  // a failure is logged
    intake_.shutdown();
    oracle_wrapper_->disconnect();
    logger_.info("HTTP server cleanup completed");
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error during cleanup: {}", error.what()));
  }
}

void VeltrinHTTPServer::set_ip_manager(IPManager* ip_manager) {
  ip_manager_ = ip_manager;
  logger_.info("IP manager set in HTTP server");
}

void VeltrinHTTPServer::set_status_sources(StatusSources status) { status_ = std::move(status); }

// The handlers read journal_ and the intake keeps its own pointer, so both are set together.
void VeltrinHTTPServer::set_journal(RunJournal* journal) {
  journal_ = journal;
  intake_.set_journal(journal);
}

void VeltrinHTTPServer::wait_for_loads() { intake_.wait_idle(); }

bool VeltrinHTTPServer::finish_loads(std::chrono::milliseconds wait) {
  return intake_.finish(wait);
}

// Only the documents of senders the access check lets in: a denied address
// is answered 403 without its body being read.
bool VeltrinHTTPServer::wants_body_early(const std::string& method, const std::string& target,
                                         const std::string& client_ip) {
  // Requests whose route reads no body are turned down here before the IP manager is asked.
  if (!VeltrinRequestHandler::takes_body(method, target)) return false;
  IPManager* ip_manager = ip_manager_.load();
  return !ip_manager || ip_manager->would_allow(client_ip);
}

void VeltrinHTTPServer::handle(HttpExchange& exchange) {
  AnsweredExchange answered(exchange);
  RequestCount count(*metrics_, answered);
  VeltrinRequestHandler handler(answered, *oracle_wrapper_, intake_, ip_manager_.load(), status_,
                                loading_, journal_, health_, *metrics_, logger_);
  handler.handle();
  note_refusal(answered.method(), answered.target(), answered.client_ip(), answered.status(),
               answered.error());
}

void VeltrinHTTPServer::note_refusal(const std::string& method, const std::string& target,
                                     const std::string& client_ip, unsigned status,
                                     const std::string& reason) {
  if (!journal_ ||
      !refuses_before_a_document(VeltrinRequestHandler::route_name(method, target), status))
    return;
  journal_->request_refused(client_ip, status, reason);
}

}  // namespace veltrin
