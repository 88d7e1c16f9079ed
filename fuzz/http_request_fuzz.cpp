// Bytes of one HTTP request, read by Beast's parser under the service's limits
// and handed to the request handler as the listener hands it a request: the
// head first, the body only when the handler asks for it. No socket: the
// exchange below answers into memory.

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/http/request_handler.h"
#include "features/veltrin_logic.h"
#include "support/finding.h"
#include "support/quiet_log.h"
#include "support/scratch_folder.h"

namespace {

namespace http = boost::beast::http;
using Json = nlohmann::ordered_json;
using Parser = http::request_parser<http::string_body>;
using veltrin::fuzz::require;

// Feeds `bytes` from `at` on until the parser is done, needs bytes that never
// come, fails, or (not eager) has just finished the head, where the listener
// stops to hand the request over.
void feed(Parser& parser, std::string_view bytes, std::size_t& at,
          boost::beast::error_code& error) {
  while (!parser.is_done()) {
    bool head_was_done = parser.is_header_done();
    std::size_t used = parser.put(boost::asio::buffer(bytes.data() + at, bytes.size() - at), error);
    at += used;
    if (error == http::error::need_more) {
      error = {};
      return;
    }
    if (error || used == 0) return;
    if (!head_was_done && parser.is_header_done() && !parser.eager()) return;
  }
}

// The request as the listener's exchange gives it, over bytes already received.
class MemoryExchange : public veltrin::HttpExchange {
 public:
  MemoryExchange(Parser& parser, std::string_view bytes, std::size_t at,
                 const veltrin::HttpLimits& limits)
      : parser_(parser),
        bytes_(bytes),
        at_(at),
        limits_(limits),
        method_(parser.get().method_string()),
        target_(parser.get().target()) {}

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& client_ip() const override { return client_ip_; }
  std::optional<std::string> header(const std::string& name) const override {
    auto found = parser_.get().find(name);
    if (found == parser_.get().end()) return std::nullopt;
    return std::string(found->value());
  }

  std::string read_body() override {
    auto announced = parser_.content_length();
    if (announced && *announced > limits_.max_body_bytes)
      throw veltrin::RequestBodyTooLarge("announced body above the limit");
    parser_.body_limit(limits_.max_body_bytes);
    parser_.eager(true);
    boost::beast::error_code error;
    feed(parser_, bytes_, at_, error);
    if (!error && !parser_.is_done()) parser_.put_eof(error);  // the client stops sending
    if (error == http::error::body_limit)
      throw veltrin::RequestBodyTooLarge("body above the limit");
    if (error || !parser_.is_done())
      throw std::runtime_error("the request body could not be read: " + error.message());
    return std::move(parser_.get().body());
  }

  void respond(const veltrin::HttpResponse& response) override {
    if (answer_) return;
    answer_ = response;
  }

  const std::optional<veltrin::HttpResponse>& answer() const { return answer_; }

 private:
  Parser& parser_;
  std::string_view bytes_;
  std::size_t at_;
  const veltrin::HttpLimits& limits_;
  std::string method_;
  std::string target_;
  std::string client_ip_ = "127.0.0.1";
  std::optional<veltrin::HttpResponse> answer_;
};

// What the handler is given besides the request; made once, never destroyed
// (its worker thread may still run when the process ends).
struct Service {
  std::shared_ptr<veltrin::Config> settings = std::make_shared<veltrin::Config>(
      (veltrin::fuzz::scratch_folder().path() / "settings.ini").string());
  veltrin::OracleWrapper wrapper{std::nullopt, veltrin::OracleEnvironment{.settings = settings}};
  veltrin::WorkerPool pool{1};
  veltrin::StatusSources status;
  std::atomic<int> documents_loaded{0};
  // The program's own reading of a body; loading stops short of the database,
  // which the price document target covers up to the calls.
  veltrin::PriceLoading loading{
      .parse = veltrin::price_loading().parse,
      .load = [this](const Json&, const veltrin::DocumentOrigin&, veltrin::OracleWrapper&) {
        ++documents_loaded;
        return veltrin::Result<void>();
      }};
  std::uint64_t documents_received = 0;
  veltrin::LoadBacklog backlog{veltrin::LoadBacklogLimits{}};
};

Service& service() {
  static Service* made = new Service;
  return *made;
}

bool is_json(const std::string& text) {
  try {
    (void)Json::parse(text);
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

void check_answer(const MemoryExchange& exchange, int documents_queued) {
  require(exchange.answer().has_value(), "the handler left a request unanswered");
  const veltrin::HttpResponse& answer = *exchange.answer();
  if (answer.content_type == "application/json")
    require(is_json(answer.body), "a JSON answer does not parse as JSON");
  bool accepted_load =
      answer.status == 200 && exchange.method() == "POST" && answer.content_type == "text/plain";
  require(documents_queued == (accepted_load ? 1 : 0),
          "a document was queued without a 200 answer, or answered 200 and not queued");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veltrin::fuzz::quiet_log();
  Service& parts = service();
  const veltrin::HttpLimits limits;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code error;
  std::size_t at = 0;
  feed(parser, bytes, at, error);
  // The listener answers these itself (400, 431, 501) or drops the client.
  if (error || !parser.is_header_done()) return 0;
  http::verb method = parser.get().method();
  if (method != http::verb::get && method != http::verb::post) return 0;

  MemoryExchange exchange(parser, bytes, at, limits);
  int loaded_before = parts.documents_loaded;
  veltrin::VeltrinRequestHandler handler(exchange, parts.wrapper, parts.pool, nullptr, parts.status,
                                         parts.loading, nullptr, parts.documents_received,
                                         parts.backlog, veltrin::ComponentLogger("HTTP"));
  handler.handle();
  parts.pool.wait_idle();
  check_answer(exchange, parts.documents_loaded - loaded_before);
  return 0;
}
