// docs/openapi.yaml held against a real server over the PMS sandbox: every
// route the server answers is described and nothing else is answered, every
// answer it gives is described (status, media type, body, headers), and every
// example document loads. The description is read as the linter writes it
// out (one JSON file, every reference resolved: the openapi_lint test).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/request_handler.h"
#include "core/http/server.h"
#include "core/journal/run_journal.h"
#include "core/tasks/scheduler.h"
#include "core/tasks/task_queue.h"
#include "features/veltrin_logic.h"
#include "support/fixed_clock.h"
#include "support/held_load.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const Json& description() {
  static const Json parsed = [] {
    std::ifstream in(VELTRIN_OPENAPI_JSON);
    if (!in)
      throw std::runtime_error(std::string(VELTRIN_OPENAPI_JSON) +
                               " is missing: the openapi_lint test writes it (run ctest)");
    return Json::parse(in);
  }();
  return parsed;
}

// The operations described, as "GET /load/{n}".
std::vector<std::string> described_operations() {
  std::vector<std::string> operations;
  for (const auto& [path, item] : description()["paths"].items()) {
    for (const auto& [method, operation] : item.items()) {
      std::string upper = method;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      operations.push_back(upper + " " + path);
    }
  }
  return operations;
}

const Json& operation_of(const std::string& method, const std::string& path) {
  std::string lower = method;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return description()["paths"].at(path).at(lower);
}

const Json& load_examples() {
  return operation_of("POST", "/load")["requestBody"]["content"]["application/json"]["examples"];
}

bool is_of_type(const Json& value, const std::string& type) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "string") return value.is_string();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  throw std::runtime_error("unknown type " + type);
}

// Adds to `problems` what `value` breaks of `schema`, in the part of JSON
// Schema the description uses; a keyword outside that part is a problem too,
// so that nothing described goes unchecked.
void check_schema(const Json& schema, const Json& value, const std::string& at,
                  std::vector<std::string>& problems) {
  static const std::set<std::string> kKnown = {
      "type",    "const",   "enum",       "minimum", "required", "properties",
      "items",   "allOf",   "oneOf",      "format",  "pattern",  "additionalProperties",
      "default", "example", "description"};
  auto problem = [&](const std::string& what) { problems.push_back(at + ": " + what); };
  for (const auto& [keyword, ignored] : schema.items()) {
    if (!kKnown.contains(keyword)) problem("the check does not know the keyword " + keyword);
  }
  if (schema.contains("type")) {
    Json types = schema["type"].is_array() ? schema["type"] : Json::array({schema["type"]});
    if (std::none_of(types.begin(), types.end(),
                     [&](const Json& type) { return is_of_type(value, type); })) {
      problem(value.dump() + " is not of type " + types.dump());
      return;
    }
  }
  if (schema.contains("const") && value != schema["const"])
    problem(value.dump() + " is not " + schema["const"].dump());
  if (schema.contains("enum") &&
      std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
    problem(value.dump() + " is not one of " + schema["enum"].dump());
  if (schema.contains("minimum") && value.is_number() &&
      value.get<double>() < schema["minimum"].get<double>())
    problem(value.dump() + " is below " + schema["minimum"].dump());
  for (const Json& part : schema.value("allOf", Json::array()))
    check_schema(part, value, at, problems);
  if (schema.contains("oneOf")) {
    int fitting = 0;
    for (const Json& part : schema["oneOf"]) {
      std::vector<std::string> own;
      check_schema(part, value, at, own);
      fitting += own.empty() ? 1 : 0;
    }
    if (fitting != 1) problem(fmt::format("{} fits {} of oneOf", value.dump(), fitting));
  }
  if (value.is_object()) {
    for (const Json& name : schema.value("required", Json::array())) {
      if (!value.contains(name.get<std::string>())) problem("lacks " + name.get<std::string>());
    }
    const Json properties = schema.value("properties", Json::object());
    for (const auto& [name, member] : value.items()) {
      if (properties.contains(name)) {
        check_schema(properties[name], member, at + "." + name, problems);
      } else if (schema.contains("additionalProperties") &&
                 schema["additionalProperties"] == false) {
        problem("has the undescribed member " + name);
      }
    }
  }
  if (value.is_array() && schema.contains("items")) {
    for (std::size_t i = 0; i < value.size(); ++i)
      check_schema(schema["items"], value[i], fmt::format("{}[{}]", at, i), problems);
  }
}

// What `answer` to `method` `path` (as described, "{n}" unreplaced) breaks of
// the description: its status, media type, body and headers must be described.
std::vector<std::string> undescribed(const std::string& method, const std::string& path,
                                     test::HttpAnswer answer) {
  std::string status = std::to_string(answer.status);
  const Json& responses = operation_of(method, path)["responses"];
  if (!responses.contains(status)) return {"status " + status + " is not described"};
  const Json& response = responses.at(status);
  std::vector<std::string> problems;
  std::string media_type = answer.headers["content-type"];
  const Json& content = response.at("content");
  if (!content.contains(media_type)) {
    problems.push_back("status " + status + " is not described as " + media_type);
  } else if (media_type == "application/json") {
    check_schema(content.at(media_type).at("schema"), Json::parse(answer.body), "body", problems);
  } else {
    check_schema(content.at(media_type).at("schema"), Json(answer.body), "body", problems);
  }
  const Json headers = response.value("headers", Json::object());
  for (const auto& [name, header] : headers.items()) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    auto sent = answer.headers.find(lower);
    if (sent == answer.headers.end()) {
      if (header.value("required", false)) problems.push_back("lacks the header " + name);
      continue;
    }
    Json value = sent->second;
    if (header["schema"].value("type", "") == "integer") {
      long long number = 0;
      const std::string& text = sent->second;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      value = error == std::errc() && end == text.data() + text.size() ? Json(number) : Json(text);
    }
    check_schema(header["schema"], value, "header " + name, problems);
  }
  return problems;
}

std::string target_of(std::string path, std::uint64_t document) {
  std::size_t at = path.find("{n}");
  if (at != std::string::npos) path.replace(at, 3, std::to_string(document));
  return path;
}

std::uint64_t document_number(const test::HttpAnswer& answer) {
  auto header = answer.headers.find("x-veltrin-document");
  if (header == answer.headers.end()) throw std::runtime_error("no X-Veltrin-Document");
  return std::stoull(header->second);
}

class NamedTask : public Task {
 public:
  using Task::Task;
  Result<void> execute() override { return {}; }
};

using test::HeldLoad;

// The program's parts in a folder of their own: the sandbox behind the
// connect string, a run journal, the task queue and the scheduler, and a
// server over them on a free port.
class OpenApiDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file("settings.ini",
                     "[settings]\noracleconnectstring = scott/tiger@sandbox:pms.db\n");
    config = std::make_shared<Config>();
    queue = std::make_unique<TaskQueue>(log.logger("QUEUE"), 1s);
    SchedulerParts scheduling;
    scheduling.settings = config;
    scheduling.logger = log.logger("SCHEDULER");
    scheduler = std::make_unique<Scheduler>(*queue, std::move(scheduling));
    ASSERT_TRUE(queue->start());
    ASSERT_TRUE(scheduler->start());
    journal = std::make_unique<RunJournal>("journal.db", log.logger("VELTRIN"));
    journal->open();
    server = start(parts());
    port = server->port();
  }

  void TearDown() override {
    server.reset();  // before the journal its loads report to
    if (scheduler) scheduler->stop();
    if (queue) (void)queue->stop();
  }

  HttpServerParts parts() {
    HttpServerParts made;
    made.config = config;
    made.loading = price_loading();
    made.logger = log.logger("HTTP");
    made.oracle.settings = config;
    made.status = {.queue_status = [this] { return queue->get_status(); },
                   .scheduler_status = [this] { return scheduler->get_status(); }};
    return made;
  }

  std::unique_ptr<VeltrinHTTPServer> start(HttpServerParts made) {
    auto started = std::make_unique<VeltrinHTTPServer>(0, 2, std::move(made));
    started->set_journal(journal.get());
    EXPECT_TRUE(started->start());
    return started;
  }

  // Posts `document`, waits for its load, and gives its record.
  Json post_and_load(const std::string& document) {
    test::HttpAnswer answer = test::http_post(port, "/load", document);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_THAT(undescribed("POST", "/load", answer), IsEmpty());
    std::uint64_t number = document_number(answer);
    server->wait_for_loads();
    test::HttpAnswer record = test::http_get(port, target_of("/load/{n}", number));
    EXPECT_EQ(record.status, 200) << record.body;
    EXPECT_THAT(undescribed("GET", "/load/{n}", record), IsEmpty());
    return Json::parse(record.body);
  }

  // Whether every price of `document` is in the PMS as the loading rule writes it.
  void expect_in_pms(const Json& document) {
    test::RawSqlite pms("pms.db", test::RawSqlite::Mode::ReadOnly);
    auto stored = [&](const std::string& table, const Json& entry, const std::string& last_key,
                      const std::string& last_value) {
      std::string text = pms.scalar_text(fmt::format(
          "SELECT price FROM {} WHERE rate_date = '{}' AND category = '{}' AND ratecode = '{}' "
          "AND {} = {}",
          table, entry["date"].get<std::string>(), entry["category"].get<std::string>(),
          entry["ratecode"].get<std::string>(), last_key, last_value));
      return text.empty() ? Json() : Json(std::stod(text));
    };
    for (const Json& entry : document["prices"]) {
      SCOPED_TRACE(entry.dump());
      int guests = entry["guests"].get<int>();
      EXPECT_EQ(stored("pms_rates", entry, "guests", std::to_string(guests)), entry["price"]);
      if (guests == 1) {
        EXPECT_EQ(stored("pms_rates", entry, "guests", "0"), entry["price"]);
      }
      for (const Json& child : entry.value("children_rates", Json::array())) {
        EXPECT_EQ(stored("pms_child_rates", entry, "age_category",
                         "'" + child["age_category"].get<std::string>() + "'"),
                  child["price"]);
      }
    }
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> config;
  std::unique_ptr<TaskQueue> queue;
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<RunJournal> journal;
  std::unique_ptr<VeltrinHTTPServer> server;
  int port = 0;
};

TEST_F(OpenApiDocumentTest, TheRoutesDescribedAreTheRoutesServed) {
  std::set<std::string> described;
  for (std::string operation : described_operations()) {
    std::size_t at = operation.find("{n}");
    if (at != std::string::npos) operation.replace(at, 3, "N");
    described.insert(operation);
  }
  std::set<std::string> served;
  for (const VeltrinRequestHandler::Route& route : VeltrinRequestHandler::routes())
    served.insert(std::string(route.method) + " " + std::string(route.path));
  EXPECT_EQ(described, served);
}

TEST_F(OpenApiDocumentTest, EveryDescribedOperationAnswersAsDescribed) {
  std::uint64_t document =
      post_and_load(load_examples().begin()->at("value").dump())["number"].get<std::uint64_t>();
  std::string example = load_examples().begin()->at("value").dump();
  for (const std::string& operation : described_operations()) {
    SCOPED_TRACE(operation);
    std::string method = operation.substr(0, operation.find(' '));
    std::string path = operation.substr(operation.find(' ') + 1);
    test::HttpAnswer answer = method == "POST" ? test::http_post(port, path, example)
                                               : test::http_get(port, target_of(path, document));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_THAT(undescribed(method, path, answer), IsEmpty()) << answer.body;
  }
}

TEST_F(OpenApiDocumentTest, NothingUndescribedIsAnswered) {
  std::vector<std::string> operations = described_operations();
  std::set<std::string> described(operations.begin(), operations.end());
  std::vector<std::string> requests;
  for (const auto& [path, item] : description()["paths"].items()) {
    std::string target = target_of(path, 1);
    for (const std::string method : {"GET", "POST"}) {
      if (!described.contains(method + " " + path)) requests.push_back(method + " " + target);
    }
    std::string upper = target;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    for (const std::string& near : {target + "/", target + "x", upper, "/v1" + target}) {
      if (near != target) requests.push_back("GET " + near);
    }
  }
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    test::HttpAnswer answer =
        test::http_raw(port, request + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, R"({"error": "Not Found"})");
  }
  EXPECT_GE(requests.size(), 4 * description()["paths"].size());
}

TEST_F(OpenApiDocumentTest, EveryRefusalIsDescribed) {
  struct Case {
    std::string operation;  // as described
    std::string request;
    int status;
  };
  auto post = [](const std::string& headers, const std::string& body) {
    return "POST /load HTTP/1.1\r\n" + headers + "\r\n" + body;
  };
  auto length = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
  };
  std::vector<Case> cases = {
      {"POST /load", post(length(""), ""), 400},
      {"POST /load", post(length("null"), "null"), 400},
      {"POST /load", post(length("{\"prices\": "), "{\"prices\": "), 400},
      {"POST /load", post(length("{\"x\": \"\xff\"}"), "{\"x\": \"\xff\"}"), 400},
      {"POST /load", post("Content-Length: 2, 2\r\n", "{}"), 400},
      {"POST /load", post("Content-Length: two\r\n", "{}"), 400},
      {"POST /load", post("Transfer-Encoding: gzip\r\n", "{}"), 400},
      {"POST /load", post("Transfer-Encoding: chunked\r\n" + length("{}"), "2\r\n{}\r\n0\r\n\r\n"),
       400},
      {"POST /load", post("Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n"), 400},
      {"POST /load", post("", ""), 411},
      {"POST /load", post("Content-Length: 16777217\r\n", "{}"), 413},
      {"GET /load/{n}", "GET /load/999999 HTTP/1.1\r\n\r\n", 404},
      {"GET /load/{n}", "GET /load/abc HTTP/1.1\r\n\r\n", 404},
      {"GET /journal", "GET /journal?limit=0 HTTP/1.1\r\n\r\n", 400},
      {"GET /journal", "GET /journal?limit=two HTTP/1.1\r\n\r\n", 400},
      {"GET /journal", "GET /journal?limit=5000 HTTP/1.1\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    test::HttpAnswer answer = test::http_raw(port, c.request);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    std::string method = c.operation.substr(0, c.operation.find(' '));
    EXPECT_THAT(undescribed(method, c.operation.substr(c.operation.find(' ') + 1), answer),
                IsEmpty())
        << answer.body;
  }
  test::HttpAnswer journal = test::http_get(port, "/journal");
  EXPECT_THAT(undescribed("GET", "/journal", journal), IsEmpty()) << journal.body;
  EXPECT_GE(Json::parse(journal.body)["refused_requests"].size(), 3u) << "400, 411 and 413";
}

TEST_F(OpenApiDocumentTest, AFailingHealthCheckIsDescribed) {
  scheduler->stop();
  test::HttpAnswer answer = test::http_get(port, "/health");
  EXPECT_EQ(answer.status, 503);
  EXPECT_THAT(undescribed("GET", "/health", answer), IsEmpty()) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["checks"]["scheduler"]["reason"],
            "the scheduler is not running");
}

TEST_F(OpenApiDocumentTest, TheStatusAfterAScheduledHourIsDescribed) {
  scheduler->stop();
  SchedulerParts scheduling;
  scheduling.settings = config;
  scheduling.logger = log.logger("SCHEDULER");
  scheduling.make_export_mailer_task = [] { return std::make_shared<NamedTask>("ExportMailer"); };
  scheduling.make_price_export_task = [] { return std::make_shared<NamedTask>("PriceExport"); };
  scheduler = std::make_unique<Scheduler>(*queue, std::move(scheduling));
  {
    test::FixedLocalClock at_eight(2025, 3, 1, 8, 0, 5);
    scheduler->run_cycle();
  }
  test::HttpAnswer answer = test::http_get(port, "/status");
  EXPECT_THAT(undescribed("GET", "/status", answer), IsEmpty()) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["scheduler"]["last_run_tasks"],
            Json({{"export_mailer", "enqueued"}, {"price_export", "enqueued"}}));
}

TEST_F(OpenApiDocumentTest, AFullBacklogIsDescribed) {
  HeldLoad held;
  HttpServerParts made = parts();
  made.loading = held.loading(made.loading);
  made.backlog = {.documents = 1};
  std::unique_ptr<VeltrinHTTPServer> busy = start(std::move(made));
  std::string example = load_examples().begin()->at("value").dump();
  test::HttpAnswer taken = test::http_post(busy->port(), "/load", example);
  test::HttpAnswer refused = test::http_post(busy->port(), "/load", example);
  held.release.set_value();
  busy->wait_for_loads();
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers["retry-after"], "1");
  EXPECT_THAT(undescribed("POST", "/load", refused), IsEmpty()) << refused.body;
}

TEST_F(OpenApiDocumentTest, ADeniedSenderGetsTheDescribedAnswerEverywhere) {
  IPManager manager("ip_access.json", config, log.logger("IPMANAGER"));
  manager.set_global_access("restricted");
  server->set_ip_manager(&manager);
  std::string example = load_examples().begin()->at("value").dump();
  for (const std::string& operation : described_operations()) {
    SCOPED_TRACE(operation);
    std::string method = operation.substr(0, operation.find(' '));
    std::string path = operation.substr(operation.find(' ') + 1);
    test::HttpAnswer answer = method == "POST" ? test::http_post(port, path, example)
                                               : test::http_get(port, target_of(path, 1));
    EXPECT_EQ(answer.status, 403);
    EXPECT_THAT(undescribed(method, path, answer), IsEmpty()) << answer.body;
  }
  server->set_ip_manager(nullptr);
}

TEST_F(OpenApiDocumentTest, EveryExampleDocumentIsCommitted) {
  ASSERT_GE(load_examples().size(), 1u);
  for (const auto& [name, example] : load_examples().items()) {
    SCOPED_TRACE(name);
    Json record = post_and_load(example["value"].dump());
    EXPECT_EQ(record["outcome"], "committed") << record["reason"];
    EXPECT_EQ(record["entries"], example["value"]["prices"].size());
    expect_in_pms(example["value"]);
  }
}

TEST_F(OpenApiDocumentTest, TheReadmeShowsADocumentThatLoadsAndLinksTheDescription) {
  std::string readme = test::read_file(std::string(VELTRIN_SOURCE_DIR) + "/README.md");
  std::size_t section = readme.find("\n## Price intake\n");
  ASSERT_NE(section, std::string::npos);
  std::string text = readme.substr(section, readme.find("\n## ", section + 1) - section);
  EXPECT_THAT(text, HasSubstr("(docs/openapi.yaml)"));
  std::size_t open = text.find("```json\n");
  ASSERT_NE(open, std::string::npos);
  open += 8;
  std::string example = text.substr(open, text.find("```", open) - open);
  Json record = post_and_load(example);
  EXPECT_EQ(record["outcome"], "committed") << record["reason"];
  Json document = Json::parse(example);
  EXPECT_GE(document["prices"].size(), 1u);
  expect_in_pms(document);
}

}  // namespace
}  // namespace veltrin
