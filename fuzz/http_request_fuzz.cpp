// Bytes of one HTTP request, read by the listener's own exchange
// (BeastExchange) under the service's limits and handed to the request handler
// as the listener hands it a request: the head first, the body only when the
// handler asks for it. No socket: the client's bytes come from memory, and
// what the exchange writes back must parse as one HTTP answer.

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/beast_exchange.h"
#include "core/http/request_handler.h"
#include "features/veltrin_logic.h"
#include "support/finding.h"
#include "support/quiet_log.h"
#include "support/temp_folder.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Json = nlohmann::ordered_json;
using veltrin::fuzz::require;

// The client's end as memory: it sends the input, then ends; what is written
// to it is kept.
class MemoryClient : public veltrin::ClientBytes {
 public:
  explicit MemoryClient(std::string_view input) : unread_(input) {}

  void limit_time(std::chrono::milliseconds) override {}
  std::size_t read_some(asio::mutable_buffer into, boost::beast::error_code& error) override {
    error = unread_.empty() ? asio::error::eof : boost::beast::error_code();
    std::size_t got = asio::buffer_copy(into, asio::buffer(unread_.data(), unread_.size()));
    unread_.remove_prefix(got);
    return got;
  }
  std::size_t write_some(const std::vector<asio::const_buffer>& bytes,
                         boost::beast::error_code& error) override {
    error = {};
    std::size_t before = written_.size();
    for (const asio::const_buffer& part : bytes)
      written_.append(static_cast<const char*>(part.data()), part.size());
    return written_.size() - before;
  }

  const std::string& written() const { return written_; }

 private:
  std::string_view unread_;
  std::string written_;
};

// What the handler is given besides the request; made once, never destroyed
// (its worker thread may still run when the process ends).
struct Service {
  std::shared_ptr<veltrin::Config> settings = std::make_shared<veltrin::Config>(
      (veltrin::test::process_temp_folder().path() / "settings.ini").string());
  veltrin::OracleWrapper wrapper{std::nullopt, veltrin::OracleEnvironment{.settings = settings}};
  veltrin::StatusSources status;
  std::atomic<int> documents_loaded{0};
  // The program's own reading of a body; loading stops short of the database,
  // which the price document target covers up to the calls.
  veltrin::PriceLoading loading{
      .parse = veltrin::price_loading().parse,
      .entries = veltrin::price_loading().entries,
      .load = [this](const Json&, const veltrin::DocumentOrigin&, veltrin::OracleWrapper&) {
        ++documents_loaded;
        return veltrin::Result<void>();
      }};
  veltrin::DocumentIntake intake{loading, wrapper, veltrin::LoadBacklogLimits{}, 1,
                                 veltrin::ComponentLogger("HTTP")};
  veltrin::HealthCheck health{intake, wrapper, veltrin::OracleEnvironment{.settings = settings},
                              settings};
  veltrin::ProgramMetrics metrics;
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

struct Answer {
  unsigned status;
  std::string content_type;
  std::string body;
};

// The one answer in what was written to the client, after a "100 Continue"
// when the body was asked for after one.
Answer answer_in(std::string_view written, bool may_continue) {
  for (;;) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code error;
    std::size_t used = parser.put(asio::buffer(written.data(), written.size()), error);
    require(!error && parser.is_done(), "what was written to the client is no HTTP answer");
    written.remove_prefix(used);
    if (parser.get().result() == http::status::continue_) {
      require(may_continue, "a \"100 Continue\" the client did not ask for, or two");
      may_continue = false;
      continue;
    }
    require(written.empty(), "bytes written after the answer");
    return {parser.get().result_int(), std::string(parser.get()[http::field::content_type]),
            parser.get().body()};
  }
}

void check_answer(const veltrin::BeastExchange& exchange, const MemoryClient& client,
                  bool asked_continue, int documents_queued) {
  require(exchange.answered(), "the handler left a request unanswered");
  Answer answer = answer_in(client.written(), asked_continue);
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
  MemoryClient client(std::string_view(reinterpret_cast<const char*>(data), size));

  boost::beast::flat_buffer buffer;
  veltrin::RequestParser parser;
  // The listener answers these itself (400, 431, 501) or drops the client.
  if (veltrin::read_head(client, buffer, parser, limits)) return 0;
  http::verb method = parser.get().method();
  if (method != http::verb::get && method != http::verb::post) return 0;

  veltrin::BeastExchange exchange(client, buffer, parser, "127.0.0.1", limits,
                                  [](const std::string&) {});
  int loaded_before = parts.documents_loaded;
  veltrin::VeltrinRequestHandler handler(exchange, parts.wrapper, parts.intake, nullptr,
                                         parts.status, parts.loading, nullptr, parts.health,
                                         parts.metrics, veltrin::ComponentLogger("HTTP"));
  handler.handle();
  parts.intake.wait_idle();
  check_answer(exchange, client, veltrin::expects_continue(parser),
               parts.documents_loaded - loaded_before);
  return 0;
}
