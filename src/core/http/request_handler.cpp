#include "core/http/request_handler.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/http/body_framing.h"
#include "util/clock.h"
#include "util/metrics_text.h"
#include "util/text.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

// A service the server was given no status of reports null.
nlohmann::ordered_json status_of(const std::function<nlohmann::ordered_json()>& source) {
  return source ? source() : nlohmann::ordered_json();
}

using Json = nlohmann::ordered_json;

// The answer to a body whose framing is refused before any of it is read, or
// nothing when its framing is taken.
struct Refusal {
  unsigned status;
  std::string message;
};
std::optional<Refusal> refusal_of(BodyFraming framing) {
  switch (framing) {
    case BodyFraming::length:
    case BodyFraming::chunked:
      return std::nullopt;
    case BodyFraming::missing:
      return Refusal{411, "Length Required"};
    case BodyFraming::bad_length:
      return Refusal{400, "Invalid Content-Length"};
    case BodyFraming::bad_coding:
      return Refusal{400, "Unsupported Transfer-Encoding: only chunked is taken"};
    case BodyFraming::length_and_coding:
      return Refusal{400, "Transfer-Encoding and Content-Length together"};
  }
  // The switch has no default, so a compiler can warn about an enumerator left out; this line
  // answers a value outside the listed ones.
  return Refusal{400, "Invalid request framing"};
}

constexpr std::string_view kDocumentPath = "/load/";
constexpr std::size_t kDefaultJournalLimit = 100;
constexpr std::size_t kMaxJournalLimit = 1000;

// The "limit" of a /journal target: 100 when absent, at most 1000; nothing
// when it is not a whole number from 1 up.
std::optional<std::size_t> journal_limit(std::string_view target) {
  std::size_t query = target.find('?');
  if (query == std::string_view::npos) return kDefaultJournalLimit;
  std::optional<std::string_view> text;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // The last one wins: "limit=5&limit=7" gives 7. A bare "limit" is skipped like any unknown
    // parameter, while "limit=" leaves an empty text, which is refused below.
    if (pair.starts_with("limit=")) text = pair.substr(6);
    // Without the npos case amp + 1 would wrap to 0, and the loop would read the last pair for
    // ever.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  if (!text) return kDefaultJournalLimit;
  std::size_t limit = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
  // from_chars stops at the first character that is no digit, so comparing the end refuses "10x".
  // A number too large for size_t is an error here, whereas "5000" is valid and cut to 1000 below.
  if (error != std::errc() || end != text->data() + text->size() || limit == 0) return std::nullopt;
  return std::min(limit, kMaxJournalLimit);
}

}  // namespace

VeltrinRequestHandler::VeltrinRequestHandler(HttpExchange& exchange, OracleWrapper& oracle_wrapper,
                                             DocumentIntake& intake, IPManager* ip_manager,
                                             const StatusSources& status,
                                             const PriceLoading& loading, RunJournal* journal,
                                             HealthCheck& health, const ProgramMetrics& metrics,
                                             ComponentLogger logger)
    : exchange_(exchange),
      oracle_wrapper_(oracle_wrapper),
      intake_(intake),
      ip_manager_(ip_manager),
      status_(status),
      loading_(loading),
      journal_(journal),
      health_(health),
      metrics_(metrics),
      logger_(std::move(logger)) {}

void VeltrinRequestHandler::handle() {
  if (!_check_ip_access()) return;
  const std::string& target = exchange_.target();
  try {
    // "/journal?limit=5" is routed as "/journal". With no '?' find gives npos, and substr then
    // keeps the whole target.
    route(target.substr(0, target.find('?')));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error handling {} request to {}: {}", exchange_.method(), target,
                              error.what()));
    _send_error_response(500, "Internal Server Error");
  }
}

// Takes a full target or a path already cut, as route() passes it. The match is exact: "/load?x=1"
// counts, "/load/" does not.
bool VeltrinRequestHandler::takes_body(const std::string& method, const std::string& target) {
  return method == "POST" && std::string_view(target).substr(0, target.find('?')) == "/load";
}

std::span<const VeltrinRequestHandler::Route> VeltrinRequestHandler::routes() {
  static constexpr Route kRoutes[] = {
      {"GET", "/"},        {"GET", "/ping"},  {"GET", "/status"}, {"GET", "/health"},
      {"GET", "/metrics"}, {"POST", "/load"}, {"GET", "/load/N"}, {"GET", "/journal"},
  };
  return kRoutes;
}

std::string VeltrinRequestHandler::route_name(const std::string& method,
                                              const std::string& target) {
  std::string_view path = std::string_view(target).substr(0, target.find('?'));
  for (const Route& route : routes()) {
    if (route.method != method) continue;
    bool numbered = route.path.ends_with("/N");
    if (numbered ? path.starts_with(route.path.substr(0, route.path.size() - 1))
                 : path == route.path)
      return std::string(route.path);
  }
  return "other";
}

void VeltrinRequestHandler::route(const std::string& path) {
  std::string name = route_name(exchange_.method(), exchange_.target());
  if (name == "/" || name == "/ping") {
    _handle_ping();
  } else if (name == "/status") {
    _handle_status();
  } else if (name == "/health") {
    _handle_health();
  } else if (name == "/metrics") {
    _handle_metrics();
  } else if (name == "/load") {
    _handle_load();
  } else if (name == "/load/N") {
    _handle_document(path.substr(kDocumentPath.size()));
  } else if (name == "/journal") {
    _handle_journal();
  } else {
    _send_error_response(404, "Not Found");
  }
}

// On false the 403 has already been sent, so the caller must return without answering again.
bool VeltrinRequestHandler::_check_ip_access() {
  const std::string& client_ip = exchange_.client_ip();
  if (!ip_manager_) {
    logger_.debug(fmt::format("No IP manager available, allowing access from {}", client_ip));
    return true;
  }
  try {
    if (ip_manager_->is_ip_allowed(client_ip)) {
      ip_manager_->record_request(client_ip, exchange_.method());
      return true;
    }
    logger_.warning(fmt::format("Access denied for IP {}", client_ip));
  } catch (const std::exception& error) {
    // Falls through to the 403, so an address whose check fails is refused, not let in. A failure
    // in record_request ends the same way.
    logger_.error(fmt::format("Error checking IP access: {}", error.what()));
  }
  _send_json_response(403,
                      Json{{"error", "Access denied"},
                           {"message", "Your IP address is not allowed to access this service"}});
  return false;
}

void VeltrinRequestHandler::_handle_ping() {
  logger_.debug("Received ping request");
  // Always the same text: made once instead of built and written as JSON per ping.
  static const std::string kAnswer = to_one_line_json(Json{{"status", "ok"}}, true);
  exchange_.respond({200, "application/json", kAnswer});
}

// Nothing is sent before the record is complete, so a source that throws turns the whole answer
// into the 500 of handle().
void VeltrinRequestHandler::_handle_status() {
  logger_.debug("Received status request");
  Json record{{"server", "running"},
              {"timestamp", clock::unix_seconds()},
              {"task_queue", status_of(status_.queue_status)},
              {"scheduler", status_of(status_.scheduler_status)}};
  record["oracle_connected"] = oracle_wrapper_.is_connected();
  _send_json_response(200, record);
}

void VeltrinRequestHandler::_handle_load() {
  logger_.info("Received load request");
  try {
    std::optional<std::string> length_header = exchange_.header("Content-Length");
    BodyFraming framing = body_framing(exchange_.header("Transfer-Encoding"), length_header);
    // Decided from the headers alone, so a body with refused framing is answered without calling
    // read_body().
    if (std::optional<Refusal> refusal = refusal_of(framing)) {
      _send_error_response(refusal->status, refusal->message);
      return;
    }
    // Catches an announced length of zero before reading. A chunked body announces no length, so
    // an empty one shows only after read_body(), in the second check.
    if (framing == BodyFraming::length && parse_content_length(*length_header) == 0u) {
      _send_error_response(400, "Empty request body");
      return;
    }
    std::string body = exchange_.read_body();
    if (body.empty()) {
      _send_error_response(400, "Empty request body");
      return;
    }
    // The test is on the optional, not on the offset, so a bad first byte (offset 0) is refused
    // too.
    if (std::optional<std::size_t> bad = text::first_invalid_utf8(body)) {
      _send_error_response(400, fmt::format("Request body is not UTF-8 (byte {})", *bad));
      return;
    }
    std::optional<Json> data = loading_.parse(body);
    if (!data) {
      _send_error_response(400, "Invalid JSON format");
      return;
    }
    _queue_document(std::move(*data));
  } catch (const RequestBodyTooLarge& error) {
    // Clauses are tried in order, so the two body errors must stay ahead of the general one, which
    // answers 500.
    logger_.error(fmt::format("Error processing load request: {}", error.what()));
    _send_error_response(413, "Request body too large");
  } catch (const MalformedRequestBody& error) {
    logger_.error(fmt::format("Error processing load request: {}", error.what()));
    _send_error_response(400, "Malformed request body");
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error processing load request: {}", error.what()));
    _send_error_response(500, "Internal Server Error");
  }
}

// Hands the document to the intake and answers 200 with its number, or 503
// when too many wait already.
void VeltrinRequestHandler::_queue_document(Json document) {
  Result<DocumentNumber> number = intake_.accept(std::move(document), exchange_.client_ip());
  if (!number && number.kind() == FailureKind::refused) {
    _refuse_for_now();
    return;
  }
  // Any failure but a refusal leaves as an exception: _handle_load logs the reason and answers a
  // plain 500, so the client does not see it.
  if (!number) throw std::runtime_error(number.reason());
  logger_.info("Submitting price processing to thread pool");
  HttpResponse reply{200, "text/plain", "POST request for " + exchange_.target()};
  // A number that might lead elsewhere after a restart is better not given.
  if (number->untold_because) {
    // The document is accepted all the same and still gets its 200; only the header is left out,
    // and the log keeps the number.
    logger_.warning(fmt::format("Price document {} from {} is answered without its number: {}",
                                number->value, exchange_.client_ip(), *number->untold_because));
  } else {
    reply.headers.emplace_back("X-Veltrin-Document", std::to_string(number->value));
  }
  exchange_.respond(reply);
  logger_.info(fmt::format("Load request processed and queued for {}", exchange_.target()));
}

void VeltrinRequestHandler::_handle_document(const std::string& number_text) {
  std::uint64_t number = 0;
  auto [end, error] =
      std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  // Text that is empty, has trailing characters ("7x") or exceeds 64 bits names no document, so it
  // gets the same 404 as an unknown path, before the journal is asked.
  if (error != std::errc() || end != number_text.data() + number_text.size()) {
    _send_error_response(404, "Not Found");
    return;
  }
  if (!journal_) {
    _send_error_response(503, "Run journal unavailable");
    return;
  }
  Result<std::optional<DocumentRecord>> record = journal_->document(number);
  // Two layers: a failed result means the journal could not answer (503), while a good result
  // holding nothing means it has no such document (404).
  if (!record) {
    _send_error_response(503, "Run journal unavailable");
    return;
  }
  if (!*record) {
    _send_error_response(404, "Unknown document");
    return;
  }
  _send_json_response(200, to_json(**record));
}

void VeltrinRequestHandler::_handle_journal() {
  // Reads the full target, because the path from route() has lost its query. A bad limit gets 400
  // even when there is no journal.
  std::optional<std::size_t> limit = journal_limit(exchange_.target());
  if (!limit) {
    _send_error_response(400, "Invalid limit");
    return;
  }
  std::optional<Json> recent = journal_ ? journal_->recent(*limit) : std::nullopt;
  if (!recent) {
    _send_error_response(503, "Run journal unavailable");
    return;
  }
  _send_json_response(200, *recent);
}

// 200 when every check passes, else 503 naming the ones that fail.
void VeltrinRequestHandler::_handle_health() {
  Json report = health_.report(journal_, status_);
  _send_json_response(report["status"] == "ok" ? 200 : 503, report);
}

void VeltrinRequestHandler::_handle_metrics() {
  exchange_.respond(
      {200, metrics_text::kContentType, metrics_.exposition(intake_.backlog_documents())});
}

// Too many documents wait already: the sender is asked to send again in a
// second. One log line a minute at most, however many are refused.
void VeltrinRequestHandler::_refuse_for_now() {
  if (std::optional<std::string> line = intake_.refusal_line()) logger_.warning(*line);
  // Built here rather than through _send_error_response, which sets no Retry-After and would log a
  // warning for every refusal.
  exchange_.respond(
      {503,
       "application/json",
       to_one_line_json(Json{{"error", "Too many documents waiting; send again"}}, true),
       {{"Retry-After", "1"}}});
}

void VeltrinRequestHandler::_send_json_response(unsigned status, const Json& data) {
  exchange_.respond({status, "application/json", to_one_line_json(data, true)});
}

// The message goes to the client as well as to the log, so callers log exception texts separately
// and pass fixed or harmless wording here.
void VeltrinRequestHandler::_send_error_response(unsigned status, const std::string& message) {
  logger_.warning(fmt::format("Sending error response {}: {}", status, message));
  _send_json_response(status, Json{{"error", message}});
}

}  // namespace veltrin
