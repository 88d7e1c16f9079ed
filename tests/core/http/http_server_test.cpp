/*
 * Drives a real VeltrinHTTPServer over loopback connections and checks its answers, its log lines,
 * the rows that reach the sandbox database pms.db and the records in the run journal. A request to
 * /load is answered as soon as its document is queued, and the load itself runs later on worker
 * threads, so tests call wait_for_loads() before they look at rows, load errors or outcomes. The
 * fixtures share a temporary working folder, a captured log and one started server; tests that
 * need other limits build a second server from own_parts(), which writes to the same log. Timing
 * is controlled by short read time-outs, by a test clock, or by holding SQLite's write lock so
 * that loads cannot finish.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/db/open_connection.h"
#include "core/http/server.h"
#include "features/veltrin_logic.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"
#include "util/text.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::http_get;
using test::http_post;
using test::http_raw;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two entries that load as three rows: guests 0 and 1 at 100 from the first entry, and guests 2 at
// 150 from the second. Tests compare pms_rates() with exactly these rows, so a change here has to
// be carried into those strings, into the "2 entries" texts and into the size-dependent tests.
const char* const kExample = R"({"prices": [
  {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 100, "guests": 1,
   "children_rates": [{"price": 30, "age_category": "C1"}]},
  {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 150, "guests": 2}]})";

// A started server on a free port with the PMS sandbox behind it, in a
// working folder of its own; short read time-out and body limit, so the
// limits show without large transfers.
class HttpServerTest : public ::testing::Test {
 protected:
  // The order matters: settings.ini is written before the Config is made, the journal is attached
  // before the server starts, and the port is read last, because port 0 asks the system for a free
  // one and the number is known only once the server listens.
  void SetUp() override {
    // The file ends with extra_settings(), so whatever a derived fixture returns lands inside the
    // [settings] section and must be whole lines.
    test::write_file(
        "settings.ini",
        "[settings]\noracleconnectstring = scott/tiger@sandbox:pms.db\n" + extra_settings());
    config = std::make_shared<Config>();
    HttpServerParts parts = own_parts();
    parts.oracle.settings = config;
    parts.status = {.queue_status =
                        [] {
                          return Json{{"queue_length", 0}};
                        },
                    .scheduler_status =
                        [] {
                          return Json{{"running", false}};
                        }};
    // Requests in the tests are sized against these numbers: a 5000-byte body is above 4096, a
    // 4000-byte header is above 2048, and a stalled client is dropped after 300 ms.
    parts.limits = {.max_body_bytes = 4096, .max_header_bytes = 2048, .read_timeout = 300ms};
    // Port 0 and five load workers. The test with the locked database counts on the five.
    server = std::make_unique<VeltrinHTTPServer>(0, 5, parts);
    // The hook returns a plain pointer, so the journal stays owned by the derived fixture and must
    // outlive the server.
    if (RunJournal* own = journal()) server->set_journal(own);
    ASSERT_TRUE(server->start());
    port = server->port();
  }

  // A hook for derived fixtures. SetUp calls it after construction is complete, so the override is
  // the one that runs.
  virtual std::string extra_settings() { return ""; }
  // Returning null leaves the server without a journal, and then /journal and /load/1 answer 503.
  virtual RunJournal* journal() { return nullptr; }

  // The base for servers a test builds itself. Limits, backlog and status sources stay at their
  // defaults, so a test sets those it depends on. Without an argument the server shares the
  // fixture's config, and with it the same pms.db that pms_rates() reads.
  HttpServerParts own_parts(std::shared_ptr<Config> settings = nullptr) {
    HttpServerParts parts;
    parts.loading = price_loading();
    parts.config = settings ? settings : config;
    parts.logger = log.logger("HTTP");
    return parts;
  }

  // The server is given only a raw pointer, so the caller has to keep the returned manager for as
  // long as it sends requests.
  std::unique_ptr<IPManager> attach_ip_manager() {
    auto manager = std::make_unique<IPManager>("ip_access.json", config, log.logger("IPMANAGER"));
    server->set_ip_manager(manager.get());
    return manager;
  }

  // Flattens the table into one string such as "2025-03-01|0|100.0;2025-03-01|1|100.0". The inner
  // query sorts the joined text, so the result does not depend on the order in which the rows were
  // inserted. A table without rows is expected to give "".
  std::string pms_rates() {
    return test::RawSqlite("pms.db").scalar_text(
        "SELECT group_concat(r, ';') FROM (SELECT rate_date || '|' || guests || '|' || price AS r "
        "FROM pms_rates ORDER BY r)");
  }

  // Declared first and so destroyed last: members go in reverse order, which ends the server
  // before the config, the log and the folder it works with.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> config;
  std::unique_ptr<VeltrinHTTPServer> server;
  int port = 0;
};

// Sends raw text rather than using the client helpers, so that requests those helpers may not
// build, such as a POST without a Content-Length, can be checked too. Paths match exactly:
// "/ping?x=1" is found, while "/ping/" and "/PING" are not.
TEST_F(HttpServerTest, EveryRouteGivesItsAnswer) {
  struct Case {
    std::string request;
    int status;
    std::string content_type;
    std::string body;
  };
  auto get = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\n\r\n"; };
  auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string json = "application/json";
  // A 200 from /load means only that the body parsed and was queued. "{}" and "[1]" are both
  // accepted here and fail later in the load, which is what the two [VELTRIN] lines at the end
  // show. "null" is valid JSON and is still refused at once. Byte positions count from zero: in
  // {"x": " the seven bytes before \xff are 0 to 6, so the bad one is byte 7.
  for (const Case& c : {
           Case{get("/"), 200, json, R"({"status": "ok"})"},
           Case{get("/ping"), 200, json, R"({"status": "ok"})"},
           Case{get("/ping?x=1"), 200, json, R"({"status": "ok"})"},
           Case{get("/ping/"), 404, json, R"({"error": "Not Found"})"},
           Case{get("/PING"), 404, json, R"({"error": "Not Found"})"},
           Case{post("/ping", "{}"), 404, json, R"({"error": "Not Found"})"},
           Case{get("/load"), 404, json, R"({"error": "Not Found"})"},
           Case{get("/load/1"), 503, json, R"({"error": "Run journal unavailable"})"},
           Case{get("/journal"), 503, json, R"({"error": "Run journal unavailable"})"},
           Case{"POST /load HTTP/1.1\r\n\r\n", 411, json, R"({"error": "Length Required"})"},
           Case{post("/load", ""), 400, json, R"({"error": "Empty request body"})"},
           Case{post("/load", "null"), 400, json, R"({"error": "Invalid JSON format"})"},
           Case{post("/load", "{\"prices\": "), 400, json, R"({"error": "Invalid JSON format"})"},
           Case{post("/load?src=a", "{}"), 200, "text/plain", "POST request for /load?src=a"},
           Case{post("/load", "[1]"), 200, "text/plain", "POST request for /load"},
           Case{post("/load", "{\"x\": \"\xff\"}"), 400, json,
                R"json({"error": "Request body is not UTF-8 (byte 7)"})json"},
           Case{"PUT / HTTP/1.1\r\n\r\n", 501, "text/plain", "Not Implemented"},
           Case{"DELETE /load HTTP/1.1\r\n\r\n", 501, "text/plain", "Not Implemented"},
       }) {
    SCOPED_TRACE(c.request);
    test::HttpAnswer answer = http_raw(port, c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers["content-type"], c.content_type);
    // Compared with the bytes received, so a wrong length shows even where the body text is right.
    EXPECT_EQ(answer.headers["content-length"], std::to_string(answer.body.size()));
    EXPECT_EQ(answer.headers["connection"], "close");
    EXPECT_EQ(answer.body, c.body);
  }
  // The [VELTRIN] errors come from the workers; without this wait the checks on them would race
  // with the loads.
  server->wait_for_loads();
  EXPECT_TRUE(log.contains("WARNING", "[HTTP] Sending error response 404: Not Found"));
  EXPECT_TRUE(log.contains("WARNING", "[HTTP] Sending error response 400: Empty request body"));
  EXPECT_TRUE(log.contains("INFO", "[HTTP] Load request processed and queued for /load?src=a"));
  EXPECT_TRUE(log.contains(
      "WARNING", "[HTTP] Sending error response 400: Request body is not UTF-8 (byte 7)"));
  EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] Missing 'prices' key in data"));
  EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] Invalid data format: expected dictionary"));
}

TEST_F(HttpServerTest, StatusReportsTheRecordsAndTheConnection) {
  test::HttpAnswer before = http_get(port, "/status");
  ASSERT_EQ(before.status, 200);
  Json record = Json::parse(before.body);
  // ordered_json keeps the members in the order they were sent, so this checks the order of the
  // answer as well as the names.
  std::vector<std::string> members;
  for (const auto& [name, value] : record.items()) members.push_back(name);
  EXPECT_THAT(members,
              ElementsAre("server", "timestamp", "task_queue", "scheduler", "oracle_connected"));
  EXPECT_EQ(record["server"], "running");
  EXPECT_TRUE(record["timestamp"].is_number_float());
  EXPECT_EQ(record["task_queue"], Json({{"queue_length", 0}}));
  EXPECT_EQ(record["scheduler"], Json({{"running", false}}));
  // No load has run yet, and starting the server does not connect to the database by itself. The
  // flag turns true only after the load below.
  EXPECT_EQ(record["oracle_connected"], false);

  ASSERT_EQ(http_post(port, "/load", kExample).status, 200);
  server->wait_for_loads();
  EXPECT_EQ(Json::parse(http_get(port, "/status").body)["oracle_connected"], true);
}

// Posts four documents in turn, waiting after each load, so that the errors come in a known order:
// a bad date, an entry without guests, a document without prices, and a good one.
TEST_F(HttpServerTest, ALoadedDocumentIsInTheDatabaseAndABadOneLeavesNothing) {
  Json bad = Json::parse(kExample);
  // The second entry is spoiled and the first left good, so an empty table afterwards proves that
  // rows already written for the first entry were rolled back.
  bad["prices"][1]["date"] = "2025-02-30";  // the fourth call fails
  test::HttpAnswer bad_answer = http_post(port, "/load", bad.dump());
  EXPECT_EQ(bad_answer.status, 200) << "the sender is answered before the load";
  server->wait_for_loads();
  EXPECT_EQ(pms_rates(), "");
  ASSERT_EQ(log.messages("ERROR").size(), 1u) << "a failure is logged once";
  EXPECT_TRUE(log.contains_prefix("ERROR", "[VELTRIN] Error executing PL/SQL block: ORA-01847"));

  Json no_guests = Json::parse(kExample);
  no_guests["prices"][0].erase("guests");
  ASSERT_EQ(http_post(port, "/load", no_guests.dump()).status, 200);
  server->wait_for_loads();
  ASSERT_EQ(http_post(port, "/load", R"({"rates": []})").status, 200);
  server->wait_for_loads();
  const std::vector<std::string> errors = log.messages("ERROR");
  // Skips the first error, the ORA-01847 line of the bad date checked above. The entry without
  // guests accounts for two lines, one naming the field and one for the whole run, and the
  // document without prices for one.
  EXPECT_THAT(std::vector<std::string>(errors.begin() + 1, errors.end()),
              ElementsAre("[VELTRIN] Missing required field in price data: 'guests'",
                          "[VELTRIN] Error processing prices: 'guests'",
                          "[VELTRIN] Missing 'prices' key in data"))
      << "the rule's own lines, each failure once";

  EXPECT_EQ(http_post(port, "/load", kExample).body, "POST request for /load");
  server->wait_for_loads();
  EXPECT_EQ(pms_rates(), "2025-03-01|0|100.0;2025-03-01|1|100.0;2025-03-01|2|150.0");
  EXPECT_TRUE(log.contains("INFO", "[HTTP] Submitting price processing to thread pool"));
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Successfully processed 2 price entries"));
  // The good document is the fourth one posted. Documents are numbered even without a journal, and
  // a loaded one must leave no error under its number.
  EXPECT_FALSE(log.contains_prefix("ERROR", "[VELTRIN] Price document 4 "));
}

// Each case breaks one limit or framing rule on a connection of its own, then a plain /ping shows
// that the server still serves.
TEST_F(HttpServerTest, OversizedOrShortRequestsAreRefusedAndServingGoesOn) {
  struct Case {
    std::string request;
    bool close_sending;  // the client stops sending after the request
    int status;
  };
  // The length cases walk the edges of 64-bit numbers: 2^63 and 2^64 - 1 can still be read as
  // numbers and are refused as too large (413), while 2^64 no longer fits and counts as malformed
  // (400). Chunk sizes are hexadecimal, so 1388 announces 5000 bytes against the limit of 4096.
  // The chunked request that holds only the last chunk is an empty body and gets 400 as well.
  for (const Case& c : {
           // Announced above the body limit: refused before any of it is read.
           Case{"POST /load HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", false, 413},
           // Fewer bytes than announced, then the client stops sending.
           Case{"POST /load HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"prices\": []}", true, 400},
           // Fewer bytes than announced, and the client stalls: dropped at the read
           // time-out, without an answer (status 0).
           Case{"POST /load HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"prices\": []}", false, 0},
           Case{"POST /load HTTP/1.1\r\nContent-Length: ten\r\n\r\n", false, 400},
           Case{"POST /load HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", false, 413},
           Case{"POST /load HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", false, 413},
           Case{"POST /load HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", false, 400},
           Case{"POST /load HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n{}", false, 400},
           Case{"GET / HTTP/1.1\r\nX-Padding: " + std::string(4000, 'x') + "\r\n\r\n", false, 431},
           Case{"POST /load HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, 400},
           // Chunks beyond the body limit (4096 here) are refused while they arrive.
           Case{"POST /load HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" +
                    std::string(5000, ' ') + "\r\n0\r\n\r\n",
                false, 413},
           Case{"GARBAGE\r\n\r\n", false, 400},
       }) {
    // Cut to 60 characters, since two of the requests carry thousands of padding bytes.
    SCOPED_TRACE(c.request.substr(0, 60));
    test::LoopbackConnection connection(port);
    connection.send(c.request);
    // Ending the sending side makes the short body certain and brings a 400. Leaving it open makes
    // the same bytes look like a slow client, which is dropped at the read time-out.
    if (c.close_sending) connection.finish_sending();
    EXPECT_EQ(connection.answer().status, c.status);
    EXPECT_EQ(http_get(port, "/ping").status, 200) << "the next client is served";
  }
  EXPECT_TRUE(log.contains("WARNING", "[HTTP] Sending error response 413: Request body too large"));
  EXPECT_TRUE(log.contains_prefix("ERROR",
                                  "[HTTP] Error processing load request: the request "
                                  "body could not be read: "));
  server->wait_for_loads();
  EXPECT_FALSE(std::filesystem::exists("pms.db")) << "nothing reached the database";
}

// Splits the document at an arbitrary byte, in the middle of its JSON, and writes the coding as
// "Chunked" to show that its case does not matter. The rows must be the same as for a body sent
// with a Content-Length.
TEST_F(HttpServerTest, AChunkedBodyIsReadAndLoaded) {
  const std::string body = kExample;
  const std::size_t half = body.size() / 2;
  test::LoopbackConnection connection(port);
  connection.send(
      fmt::format("POST /load HTTP/1.1\r\nTransfer-Encoding: "
                  "Chunked\r\n\r\n{:x}\r\n{}\r\n{:x}\r\n{}\r\n0\r\n\r\n",
                  half, body.substr(0, half), body.size() - half, body.substr(half)));
  EXPECT_EQ(connection.answer().status, 200);
  server->wait_for_loads();
  EXPECT_EQ(pms_rates(), "2025-03-01|0|100.0;2025-03-01|1|100.0;2025-03-01|2|150.0");
}

// The body in chunks of at most `size` bytes, then the last chunk.
std::string in_chunks(const std::string& body, std::size_t size) {
  // With the 14 bytes of {"prices": []} and a size of 5, the chunks hold 5, 5 and 4 bytes,
  // followed by the closing "0" chunk. The size must be above zero, or the loop would never move
  // on through a body that has any bytes.
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += size)
    chunked += fmt::format("{:x}\r\n{}\r\n", body.substr(at, size).size(), body.substr(at, size));
  return chunked + "0\r\n\r\n";
}

// Each request is sent with a second one behind it on the same connection (or
// the client ends its side where the request is cut short): the second one is
// never answered nor read as part of the first, and the connection ends after
// the one answer. A price document behind a refused framing never loads.
TEST_F(HttpServerTest, OnlyPlainFramingIsTakenAndTheConnectionEndsAfterTheAnswer) {
  struct Case {
    std::string headers;  // between the request line and the blank line
    std::string body;
    int status;
    std::string answer;
    bool ends_sending = false;  // instead of sending the second request
  };
  // 14 bytes long, which is the "e" in the hand-written chunks and the 14 in the Content-Length
  // below. It loads without touching the database, so the accepted cases leave no pms.db behind.
  const std::string empty = R"({"prices": []})";
  // Used for the refused framings: if one of them were loaded after all, pms.db would appear and
  // the last check would fail.
  const std::string priced = kExample;
  const std::string length = "Content-Length: " + std::to_string(priced.size());
  // Builds the JSON error body. The two refusals by the parser are written out as plain text
  // instead, since they do not have this form.
  auto error = [](const std::string& message) { return R"({"error": ")" + message + "\"}"; };
  const std::string loaded = "POST request for /load";
  const std::string both = error("Transfer-Encoding and Content-Length together");
  const std::string coding = error("Unsupported Transfer-Encoding: only chunked is taken");
  // The first chunk announces hexadecimal 16, that is 22 bytes, and ends with \xD0; the second
  // brings \xB6 and the closing two characters. Checking each chunk for UTF-8 on its own would
  // refuse this valid body.
  const std::string malformed = error("Malformed request body");
  // "ж" cut in half by the chunks: still one character once the body is in.
  const std::string split = "16\r\n{\"prices\": [], \"x\": \"\xD0\r\n3\r\n\xB6\"}\r\n0\r\n\r\n";
  // The malformed chunks differ in where they break: a size that is not hexadecimal, data without
  // its line end, a size of 5 in front of 14 bytes, a size of 17 hexadecimal digits that needs
  // more than 64 bits, and bodies that end inside a chunk or before the last one. In the final
  // case bytes 2 and 3 form a whole character, so the lone \xD0 at byte 4 is the one reported.
  for (const Case& c : {
           Case{"Content-Length: 14", empty, 200, loaded},
           Case{"Transfer-Encoding: chunked", in_chunks(empty, 5), 200, loaded},
           Case{"Transfer-Encoding:  CHUNKED \t", in_chunks(empty, 14), 200, loaded},
           Case{"Transfer-Encoding: chunked", split, 200, loaded},
           // A Transfer-Encoding beside a Content-Length, whatever the coding.
           Case{"Transfer-Encoding: chunked, gzip\r\n" + length, priced, 400, both},
           Case{"Transfer-Encoding: xchunked\r\n" + length, priced, 400, both},
           Case{"Transfer-Encoding: identity\r\n" + length, priced, 400, both},
           Case{"Transfer-Encoding: gzip\r\n" + length, priced, 400, both},
           // The parser refuses these itself, before the handler sees them.
           Case{"Transfer-Encoding: chunked\r\n" + length, in_chunks(priced, 100), 400,
                "Bad Request: bad Content-Length"},
           Case{length + "\r\nTransfer-Encoding: chunked", priced, 400,
                "Bad Request: bad Transfer-Encoding"},
           Case{"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", in_chunks(priced, 100),
                400, "Bad Request: bad Transfer-Encoding"},
           // Any coding but "chunked" alone, a list ending in it included.
           Case{"Transfer-Encoding: gzip, chunked", in_chunks(priced, 100), 400, coding},
           Case{"Transfer-Encoding: chunked, chunked", in_chunks(priced, 100), 400, coding},
           Case{"Transfer-Encoding: gzip", priced, 400, coding},
           Case{"Transfer-Encoding: identity", priced, 400, coding},
           Case{"Transfer-Encoding: xchunked", in_chunks(priced, 100), 400, coding},
           // Malformed chunks.
           Case{"Transfer-Encoding: chunked", "zz\r\n" + priced + "\r\n0\r\n\r\n", 400, malformed},
           Case{"Transfer-Encoding: chunked", "e\r\n" + empty + "0\r\n\r\n", 400, malformed},
           Case{"Transfer-Encoding: chunked", "5\r\n" + empty + "\r\n0\r\n\r\n", 400, malformed},
           Case{"Transfer-Encoding: chunked", "fffffffffffffffff\r\n" + empty, 400, malformed},
           Case{"Transfer-Encoding: chunked", "e\r\n{\"pri", 400, malformed, true},
           Case{"Transfer-Encoding: chunked", "e\r\n" + empty + "\r\n", 400, malformed, true},
           Case{length, priced.substr(0, 40), 400, malformed, true},
           // Bodies that are not UTF-8, whole or in chunks.
           Case{"Content-Length: 16", "{\"x\": \"\xC0\xAF\", 1}", 400,
                error("Request body is not UTF-8 (byte 7)")},
           Case{"Transfer-Encoding: chunked", in_chunks("[\"\xD0\xB6\xD0\"]", 3), 400,
                error("Request body is not UTF-8 (byte 4)")},
       }) {
    const std::string request =
        "POST /load HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n\r\n" + c.body;
    SCOPED_TRACE(request);
    test::LoopbackConnection connection(port, 5s);
    // A body cut short can only be told from a slow one when the client ends its side; a second
    // request sent here would be read as the rest of the body.
    if (c.ends_sending) {
      connection.send(request);
      connection.finish_sending();
    } else {
      connection.send(request + "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    test::HttpAnswer answer = connection.answer();  // throws unless the server closes
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers["connection"], "close");
    // The connection is read until it closes, so an answer to the trailing GET /ping would show up
    // as extra text in this body.
    EXPECT_EQ(answer.body, c.answer) << "one answer, nothing after it";
  }
  server->wait_for_loads();
  // One for each of the four cases that expect 200.
  EXPECT_EQ(log.count_containing("[HTTP] Load request processed and queued"), 4);
  EXPECT_FALSE(std::filesystem::exists("pms.db")) << "no price reached the database";
}

// A JSON parse error quotes the byte it stopped at, which may be half a
// character, and a target may hold any byte: the records stay UTF-8 all the same.
TEST_F(HttpServerTest, LogRecordsStayUtf8WhateverTheRequestHeld) {
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  // The two bytes are one valid character, so the body passes the UTF-8 check and fails in the
  // JSON parser, which stops after the first of them.
  EXPECT_EQ(http_post(port, "/load", "{\"prices\": \xD0\xB6}").status, 400);
  // Neither byte of the target is valid where it stands, so the log line below must hold two
  // replacement characters, one for each.
  EXPECT_EQ(http_post(port, "/load?hotel=\xFF\xD0", R"({"prices": []})").status, 200);
  server->wait_for_loads();
  for (const test::LogRecord& record : log.records()) {
    EXPECT_TRUE(text::is_valid_utf8(record.message)) << record.message;
    // The lines that follow a message are checked too, since a record can run over more than one
    // line.
    for (const std::string& line : record.following) EXPECT_TRUE(text::is_valid_utf8(line)) << line;
  }
  EXPECT_EQ(log.count_containing("invalid literal; last read: '\"prices\": " + replacement + "'"),
            1)
      << "the half character the parser stopped at";
  EXPECT_TRUE(log.contains("INFO", "[HTTP] Load request processed and queued for /load?hotel=" +
                                       replacement + replacement));
}

TEST_F(HttpServerTest, AClientExpectingContinueIsAskedForTheBody) {
  std::string body = R"({"prices": []})";
  test::LoopbackConnection connection(port);
  connection.send("POST /load HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
  // The body is held back until this interim answer has arrived. A server that waited for the body
  // first would leave both sides waiting until the read time-out.
  EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send(body);
  test::HttpAnswer answer = connection.answer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "POST request for /load");
  server->wait_for_loads();
  EXPECT_TRUE(log.contains("WARNING", "[VELTRIN] Empty prices list - nothing to process"));
}

// Covers both ways of being slow at the fixture's 300 ms: a client that sends nothing, and one
// that stops inside the header. In both cases the connection just closes, with no error answer.
TEST_F(HttpServerTest, ASilentOrTricklingClientIsDroppedAndTheNextOneServed) {
  for (const std::string& sent : {std::string(), std::string("GET /ping HTTP/1.1\r\nHost: x")}) {
    SCOPED_TRACE(sent);
    test::LoopbackConnection slow(port);
    slow.send(sent);
    // Runs on another thread because this one blocks on the slow connection; the ping is thus
    // under way while the slow client is still connected.
    auto next = std::async(std::launch::async, [this] { return http_get(port, "/ping"); });
    EXPECT_EQ(slow.read_until_closed(), "") << "dropped without an answer";
    EXPECT_EQ(next.get().status, 200);
  }
}

// Eight stalled connections stand in front of one ping and one load. Waiting 5 s for each in turn
// would take up to 40 s, far beyond the 3 s allowed below, so the test passes only if connections
// are read side by side.
TEST_F(HttpServerTest, SilentAndTricklingClientsDoNotHoldTheOthers) {
  HttpServerParts parts = own_parts();
  parts.limits.read_timeout = 5s;  // as in the program: each slow client used to cost this
  VeltrinHTTPServer patient(0, 1, parts);
  ASSERT_TRUE(patient.start());
  const std::string slow_starts[] = {
      "",                                                                      // nothing at all
      "GET /ping HTTP/1.1\r\nHost: x",                                         // half a header
      "POST /load HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"prices\": [",      // half a body
      "POST /load HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"pri",  // half a chunk
  };
  // Holds the connections open until the test ends; letting one go would close it and free the
  // server of it early.
  std::vector<std::unique_ptr<test::LoopbackConnection>> slow;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& start : slow_starts) {
      slow.push_back(std::make_unique<test::LoopbackConnection>(patient.port()));
      slow.back()->send(start);
    }
  }
  auto ping = std::async(std::launch::async,
                         [&patient] { return test::http_get(patient.port(), "/ping").status; });
  auto load = std::async(std::launch::async, [&patient] {
    return test::http_post(patient.port(), "/load", kExample).status;
  });
  // A bound, not a speed figure: each slow client alone used to delay them 5 s.
  ASSERT_EQ(ping.wait_for(3s), std::future_status::ready) << "answered beside the slow clients";
  // Ready within the bound although the patient server has a single load worker, as the answer
  // does not wait for the load.
  ASSERT_EQ(load.wait_for(3s), std::future_status::ready) << "answered beside the slow clients";
  EXPECT_EQ(ping.get(), 200);
  EXPECT_EQ(load.get(), 200);
  patient.wait_for_loads();
  EXPECT_EQ(pms_rates(), "2025-03-01|0|100.0;2025-03-01|1|100.0;2025-03-01|2|150.0");
}

// Checks the limit on memory for bodies that are read side by side. The room is 150 bytes: the
// example document is larger than all of it and must still be taken, and a body that does not fit
// beside another has to wait rather than be refused.
TEST_F(HttpServerTest, BodiesReadEarlyShareTheirRoomAndOneTooLargeForItIsReadAlone) {
  HttpServerParts parts = own_parts();
  parts.limits.read_timeout = 1s;
  parts.limits.max_early_body_bytes = 150;
  VeltrinHTTPServer roomy(0, 1, parts);
  ASSERT_TRUE(roomy.start());
  // Larger than the whole room: read on its own.
  EXPECT_EQ(test::http_post(roomy.port(), "/load", kExample).status, 200);
  // A stalled body holds the room; the next one waits for it, then loads.
  test::LoopbackConnection stalled(roomy.port());
  // Announces 100 bytes and sends one. The room is taken by the announced length, so only 50 bytes
  // are left, too few for the next document, until the time-out of 1 s drops this client.
  stalled.send("POST /load HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
  const std::string second = R"({"prices": [{"date": "2025-03-02", "category": "DBL",
     "ratecode": "BAR", "price": 90, "guests": 2}]})";
  EXPECT_EQ(test::http_post(roomy.port(), "/load", second).status, 200);
  EXPECT_EQ(stalled.answer().status, 0) << "dropped at its time-out without an answer";
  roomy.wait_for_loads();
  EXPECT_EQ(pms_rates(),
            "2025-03-01|0|100.0;2025-03-01|1|100.0;2025-03-01|2|150.0;2025-03-02|2|90.0");
}

// With room for four connections, six idle clients and one ping make seven, so three have to go.
// They must be the three that connected first, idle[0] to idle[2].
TEST_F(HttpServerTest, BeyondTheConnectionCapTheOldestIdleClientIsDropped) {
  HttpServerParts parts = own_parts();
  parts.limits.read_timeout = 5s;
  parts.limits.max_connections = 4;
  VeltrinHTTPServer capped(0, 1, parts);
  ASSERT_TRUE(capped.start());
  std::vector<std::unique_ptr<test::LoopbackConnection>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<test::LoopbackConnection>(capped.port(), 3s));
  }
  EXPECT_EQ(test::http_get(capped.port(), "/ping").status, 200);
  for (int i = 0; i < 3; ++i) {
    // Closed by the server long before their own time-out of 5 s.
    EXPECT_EQ(idle[i]->read_until_closed(), "") << i;
  }
  // Three were dropped but only the first writes a line, which is why the text below says "1
  // dropped".
  EXPECT_EQ(log.count_containing("open connections: dropped the oldest idle one"), 1)
      << "one line a minute at most";
  EXPECT_TRUE(log.contains_prefix("WARNING",
                                  "[HTTP] 4 open connections: dropped the oldest idle "
                                  "one, from 127.0.0.1 (1 dropped since"));
}

// Uses a path that has no route to show the order of the steps: the request is counted for its
// address although it ends in a 404.
TEST_F(HttpServerTest, AccessIsCheckedBeforeRoutingAndRecorded) {
  auto ip_manager = attach_ip_manager();
  EXPECT_TRUE(log.contains("INFO", "[HTTP] IP manager set in HTTP server"));
  EXPECT_EQ(http_get(port, "/nowhere").status, 404);
  Json entry = ip_manager->get_all_ips()["ips"]["127.0.0.1"];
  EXPECT_EQ(entry["request_count"], 1) << "recorded before the 404";
  EXPECT_EQ(entry["last_request_type"], "GET");
  http_post(port, "/load", "{}");
  entry = ip_manager->get_all_ips()["ips"]["127.0.0.1"];
  EXPECT_EQ(entry["request_count"], 2);
  EXPECT_EQ(entry["last_request_type"], "POST");
  // Lets the queued "{}" finish before the test and its manager go away.
  server->wait_for_loads();
}

// The server over a run journal of its own in the test's folder.
class JournalHttpServerTest : public HttpServerTest {
 protected:
  // Called from SetUp before the server starts, so the journal is open by the time the first
  // request can come in.
  RunJournal* journal() override {
    run_journal = std::make_unique<RunJournal>("journal.db", log.logger("VELTRIN"));
    run_journal->open();
    return run_journal.get();
  }
  // Members of this class are destroyed before those of the base, so without this the journal
  // would go while the server still held a pointer to it.
  void TearDown() override { server.reset(); }  // before the journal its loads report to

  // Asks over HTTP, as a sender would. It always goes to the fixture's server, which also knows
  // the documents of a second server as long as both share run_journal. The load has to be
  // finished before an outcome can be expected.
  Json document_record(const std::string& number) {
    test::HttpAnswer answer = http_get(port, "/load/" + number);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body);
  }

  std::unique_ptr<RunJournal> run_journal;
};

// The number is given when the document is queued and travels in a header, so the sender of a
// document that later fails still holds the key to its record. The first document lacks a field
// and fails; the second commits.
TEST_F(JournalHttpServerTest, EveryQueuedDocumentIsNumberedAndItsOutcomeCanBeAskedFor) {
  Json no_guests = Json::parse(kExample);
  no_guests["prices"][0].erase("guests");
  test::HttpAnswer refused = http_post(port, "/load", no_guests.dump());
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, "POST request for /load") << "the body stays as it was";
  EXPECT_EQ(refused.headers["x-veltrin-document"], "1");
  test::HttpAnswer loaded = http_post(port, "/load", kExample);
  EXPECT_EQ(loaded.headers["x-veltrin-document"], "2");
  server->wait_for_loads();

  Json failed = document_record("1");
  EXPECT_EQ(failed["number"], 1);
  EXPECT_EQ(failed["sender"], "127.0.0.1");
  EXPECT_EQ(failed["entries"], 2);
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["reason"], "Missing required field in price data: 'guests'");
  Json committed = document_record("2");
  EXPECT_EQ(committed["outcome"], "committed");
  EXPECT_TRUE(committed["reason"].is_null());
  EXPECT_TRUE(committed["seconds_to_commit"].is_number());
  EXPECT_EQ(pms_rates(), "2025-03-01|0|100.0;2025-03-01|1|100.0;2025-03-01|2|150.0");

  // Document 3 does not exist yet, and the others are not plain numbers after the slash. All of
  // them are answered as not found rather than as bad requests.
  for (const char* target : {"/load/3", "/load/x", "/load/", "/load/-1", "/load/2/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(http_get(port, target).status, 404);
  }
  // A request that queues nothing must not carry a document number.
  EXPECT_FALSE(http_raw(port, "GET /load HTTP/1.1\r\n\r\n").headers.contains("x-veltrin-document"));
}

// The record has to pass on the database's own words without giving away a password, neither the
// one in the settings nor the one the sandbox was created with.
TEST_F(JournalHttpServerTest, ADocumentTheDatabaseRefusesNamesTheDatabasesReason) {
  // The sandbox keeps the first password it saw; the server's "tiger" is then refused.
  db::open_connection("scott/0ther-s3cret@sandbox:pms.db")->close();
  test::HttpAnswer answer = http_post(port, "/load", kExample);
  ASSERT_EQ(answer.status, 200);
  server->wait_for_loads();

  Json record = document_record(answer.headers["x-veltrin-document"]);
  EXPECT_EQ(record["outcome"], "failed");
  const std::string reason = record["reason"];
  EXPECT_THAT(reason, HasSubstr("ORA-01017: invalid username/password; logon denied"));
  EXPECT_EQ(reason.find("tiger"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("s3cret"), std::string::npos) << reason;
  EXPECT_EQ(log.count_containing("tiger"), 0);
  EXPECT_EQ(log.count_containing("[VELTRIN] Failed to connect to Oracle database"), 1)
      << "logged once, where it is handled";
}

TEST_F(JournalHttpServerTest, ALoadThatRaisesFailsItsDocumentAndGivesItsPlaceBack) {
  HttpServerParts parts = own_parts();
  // One document at a time makes a leak visible: if the raising load kept its place, the next post
  // would get 503.
  parts.backlog = {.documents = 1, .bytes = 1024 * 1024};
  PriceLoading rule = parts.loading;
  // The rule is captured by value because parts.loading.load is being replaced here. Going through
  // a reference to parts.loading would make the new function call itself without end.
  parts.loading.load = [rule](const Json& document, const DocumentOrigin& origin,
                              OracleWrapper& wrapper) -> Result<void> {
    if (document.contains("boom")) throw std::runtime_error("boom");
    return rule.load(document, origin, wrapper);
  };
  VeltrinHTTPServer one_place(0, 1, parts);
  // Shares the fixture's journal, so the fixture's server can be asked about documents posted to
  // this one.
  one_place.set_journal(run_journal.get());
  ASSERT_TRUE(one_place.start());

  Json raising = Json::parse(kExample);
  raising["boom"] = true;
  test::HttpAnswer first = http_post(one_place.port(), "/load", raising.dump());
  ASSERT_EQ(first.status, 200);
  one_place.wait_for_loads();
  test::HttpAnswer second = http_post(one_place.port(), "/load", kExample);
  ASSERT_EQ(second.status, 200) << "the raising document left the one place of the backlog";
  one_place.wait_for_loads();

  Json failed = document_record(first.headers["x-veltrin-document"]);
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["reason"], "the load failed: boom");
  EXPECT_EQ(document_record(second.headers["x-veltrin-document"])["outcome"], "committed");
  EXPECT_EQ(pms_rates(), "2025-03-01|0|100.0;2025-03-01|1|100.0;2025-03-01|2|150.0");
  EXPECT_EQ(log.count_containing("the load failed: boom"), 1) << "logged once";
}

// Three documents with empty price lists are enough, since these are recorded as well. Records
// come newest first. A limit above the number of records gives all of them, while zero, a negative
// number or a word is refused with 400.
TEST_F(JournalHttpServerTest, TheJournalRouteAnswersTheLastRecordsWithinItsLimit) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(http_post(port, "/load", R"({"prices": []})").status, 200);
  server->wait_for_loads();
  struct Case {
    std::string target;
    int status;
    std::vector<int> numbers;
  };
  for (const Case& c :
       {Case{"/journal", 200, {3, 2, 1}}, Case{"/journal?limit=2", 200, {3, 2}},
        Case{"/journal?x=1&limit=1", 200, {3}}, Case{"/journal?limit=5000", 200, {3, 2, 1}},
        Case{"/journal?limit=0", 400, {}}, Case{"/journal?limit=two", 400, {}},
        Case{"/journal?limit=-1", 400, {}}}) {
    SCOPED_TRACE(c.target);
    test::HttpAnswer answer = http_get(port, c.target);
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 200) continue;
    Json journal = Json::parse(answer.body);
    std::vector<int> numbers;
    for (const Json& document : journal["documents"]) numbers.push_back(document["number"]);
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_TRUE(journal["task_runs"].is_array());
  }
}

// Both routes would find the journal here, so a 403 can only come from the access check.
TEST_F(JournalHttpServerTest, TheJournalRoutesAreBehindTheAccessCheck) {
  auto ip_manager = attach_ip_manager();
  ip_manager->set_global_access("restricted");
  EXPECT_EQ(http_get(port, "/journal").status, 403);
  EXPECT_EQ(http_get(port, "/load/1").status, 403);
}

// The refusals of /load requests the journal lists, oldest first, as
// "status count reason".
std::vector<std::string> refusals_in(const Json& journal) {
  std::vector<std::string> refusals;
  for (const Json& refused : journal["refused_requests"]) {
    EXPECT_EQ(refused["sender"], "127.0.0.1");
    // The journal lists the newest refusal first; putting each one in front of the last turns that
    // into the order in which they happened.
    refusals.insert(refusals.begin(),
                    fmt::format("{} {} {}", refused["status"].get<int>(),
                                refused["count"].get<int>(), refused["reason"].get<std::string>()));
  }
  return refusals;
}

// Every way a /load request is refused before a document exists leaves its
// record, the transport's own answer included; what the sender sent is not kept.
TEST_F(JournalHttpServerTest, EveryRefusalOfALoadIsRecordedWithoutItsBody) {
  // Repeats the fixture's limits because own_parts() leaves the defaults, and the refusal of 5000
  // bytes below needs the limit of 4096. The backlog of one document lets a single held load fill
  // it.
  HttpServerParts parts = own_parts();
  parts.limits = {.max_body_bytes = 4096, .max_header_bytes = 2048, .read_timeout = 300ms};
  parts.backlog = {.documents = 1, .bytes = 1024 * 1024};
  VeltrinHTTPServer small(0, 1, parts);
  small.set_journal(run_journal.get());
  auto ip_manager = std::make_unique<IPManager>("ip_access.json", config, log.logger("IPMANAGER"));
  small.set_ip_manager(ip_manager.get());
  ASSERT_TRUE(small.start());
  ASSERT_EQ(http_post(small.port(), "/load", kExample).status, 200);  // the sandbox exists
  small.wait_for_loads();

  // Each refusal moves the clock on by two seconds before it is sent, so the first is stamped
  // 10:00:02. Refusals of one kind within the same second would be folded into one record.
  clock::TimePoint at = test::local_time(2026, 12, 16, 10, 0, 0);
  auto refused = [&](const std::string& request, int status) {
    clock::set_now_for_test(at += 2s);  // a second of its own: no folding here
    EXPECT_EQ(http_raw(small.port(), request).status, status) << request;
  };
  const std::string head = "POST /load HTTP/1.1\r\n";
  auto with_length = [&head](const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The mark stands in for what a sender sent. It goes in with bodies refused at different stages,
  // so the search through the journal files at the end covers them together.
  refused(with_length("{\"prices\": \"BODY-MARK-4417\""), 400);
  refused(head + "Content-Length: 0\r\n\r\n", 400);
  refused(head + "Content-Length: abc\r\n\r\nBODY-MARK-4417", 400);
  refused(head + "Transfer-Encoding: gzip\r\n\r\nBODY-MARK-4417", 400);
  refused(head + "\r\n", 411);
  refused(head + "Content-Length: 5000\r\n\r\n", 413);
  {
    // BEGIN IMMEDIATE takes SQLite's write lock at once. The posted document is accepted but
    // cannot write, so it keeps the only place and the next request gets 503 although its JSON is
    // sound.
    test::RawSqlite holder("pms.db");
    holder.exec("BEGIN IMMEDIATE");  // the one document loading holds the one place
    ASSERT_EQ(http_post(small.port(), "/load", kExample).status, 200);
    refused(with_length("{\"prices\": [\"BODY-MARK-4417\"]}"), 503);
    // The lock has to go before wait_for_loads(), which would otherwise wait for a load that
    // cannot write.
    holder.exec("ROLLBACK");
  }
  small.wait_for_loads();
  ip_manager->set_ip_status("127.0.0.1", "restricted");
  refused(with_length("BODY-MARK-4417"), 403);
  EXPECT_EQ(http_get(small.port(), "/journal").status, 403) << "not a /load: not recorded";
  ip_manager->set_ip_status("127.0.0.1", "allowed");
  // Neither this path nor a POST to another route is a load, so these 404s must not show among the
  // eight refusals listed below.
  EXPECT_EQ(http_get(small.port(), "/nowhere").status, 404);
  EXPECT_EQ(http_raw(small.port(), "POST /status HTTP/1.1\r\n\r\n").status, 404);

  test::HttpAnswer answer = http_get(small.port(), "/journal");
  ASSERT_EQ(answer.status, 200);
  EXPECT_THAT(refusals_in(Json::parse(answer.body)),
              ElementsAre("400 1 Invalid JSON format", "400 1 Empty request body",
                          "400 1 Bad Request: bad Content-Length",
                          "400 1 Unsupported Transfer-Encoding: only chunked is taken",
                          "411 1 Length Required", "413 1 Request body too large",
                          "503 1 Too many documents waiting; send again", "403 1 Access denied"));
  // The last in the list is the oldest, the first refusal made.
  Json first = Json::parse(answer.body)["refused_requests"].back();
  EXPECT_EQ(first["refused_at"], "2026-12-16 10:00:02");
  std::vector<RefusedRequestRecord> for_the_window = run_journal->stored_refused_requests(3);
  ASSERT_EQ(for_the_window.size(), 3u);
  EXPECT_EQ(for_the_window[0].status, 403u);
  (void)small.stop();
  // Makes sure the records are on disk before the files are searched; a record still waiting in
  // memory would let the search succeed without proof.
  run_journal->flush(5s);
  // SQLite can keep recent changes in the -wal file until they are moved to the main one, so both
  // are searched. The -wal file may be gone after a clean-up, hence the check that it exists.
  for (const char* file : {"journal.db", "journal.db-wal"}) {
    if (std::filesystem::exists(file)) {
      EXPECT_EQ(test::read_file(file).find("BODY-MARK-4417"), std::string::npos) << file;
    }
  }
  // The test clock is shared by the whole process, so it is handed back for the tests that follow.
  clock::set_now_for_test(std::nullopt);
}

// A flood of bad documents from one sender: a handful of records, at most
// one a second, whose counts add up to every refusal.
TEST_F(JournalHttpServerTest, AFloodOfRefusalsMakesAFewRecordsThatCountThemAll) {
  clock::TimePoint start = test::local_time(2026, 12, 16, 11, 0, 0);
  for (int i = 0; i < 1000; ++i) {
    // Every hundredth request moves the clock on by 250 ms, so 400 refusals fall into second 0,
    // 400 into second 1 and 200 into second 2.
    if (i % 100 == 0) clock::set_now_for_test(start + 250ms * (i / 100));
    ASSERT_EQ(http_post(port, "/load", "{\"prices\": ").status, 400);
  }
  // Asks three seconds after the last refusals. They must be listed all the same, and under
  // 11:00:02, the time they happened, not the time of the question.
  clock::set_now_for_test(start + 5s);
  test::HttpAnswer answer = http_get(port, "/journal");
  ASSERT_EQ(answer.status, 200);
  Json journal = Json::parse(answer.body);
  // The first refusal is recorded alone. The other 399 of second 0 and the first of second 1 make
  // 400, the same happens one second later, and the remaining 199 close the list: 1 + 400 + 400 +
  // 199 = 1000.
  EXPECT_THAT(refusals_in(journal),
              ElementsAre("400 1 Invalid JSON format", "400 400 Invalid JSON format",
                          "400 400 Invalid JSON format", "400 199 Invalid JSON format"));
  std::vector<std::string> times;
  for (const Json& refused : journal["refused_requests"]) times.push_back(refused["refused_at"]);
  EXPECT_THAT(times, ElementsAre("2026-12-16 11:00:02", "2026-12-16 11:00:02",
                                 "2026-12-16 11:00:01", "2026-12-16 11:00:00"));
  EXPECT_TRUE(journal["documents"].empty());
  clock::set_now_for_test(std::nullopt);
}

// Switches off the access manager's own line for each denied request, so the test can tell its log
// lines from those of the server.
class RestrictedHttpServerTest : public HttpServerTest {
  std::string extra_settings() override { return "log_denied_requests = false\n"; }
};

// Denial comes before routing and before any look at the body: an unknown path gets 403 instead of
// 404, and an announced million bytes gets 403 instead of 413.
TEST_F(RestrictedHttpServerTest, AnUnlistedClientIsDeniedEverywhereWithoutReadingTheBody) {
  auto ip_manager = attach_ip_manager();
  ip_manager->set_global_access("restricted");
  const std::string denied =
      R"({"error": "Access denied", "message": "Your IP address is not allowed to access this service"})";
  for (const std::string& request :
       {std::string("GET / HTTP/1.1\r\n\r\n"), std::string("GET /status HTTP/1.1\r\n\r\n"),
        std::string("GET /nowhere HTTP/1.1\r\n\r\n"),
        // The announced body never comes: a denial must not wait for it.
        std::string("POST /load HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n")}) {
    SCOPED_TRACE(request);
    test::HttpAnswer answer = http_raw(port, request);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.headers["content-type"], "application/json");
    EXPECT_EQ(answer.body, denied);
  }
  // One line from the server for each of the four requests, and none from the manager because of
  // the setting above.
  EXPECT_EQ(log.count_containing("[HTTP] Access denied for IP 127.0.0.1"), 4);
  EXPECT_EQ(log.count_containing("[IPMANAGER] Access denied"), 0);
  EXPECT_TRUE(ip_manager->get_all_ips()["ips"].empty()) << "denied requests are not recorded";

  // A status set for one address wins over the restricted default.
  ip_manager->set_ip_status("127.0.0.1", "allowed");
  EXPECT_EQ(http_get(port, "/ping").status, 200);
}

// A second start or stop still returns success and only logs a warning, so callers need not check
// the state first.
TEST_F(HttpServerTest, StartAndStopAreIdempotentAndRestartable) {
  EXPECT_TRUE(server->start());
  EXPECT_TRUE(log.contains("WARNING", "[HTTP] Server is already running"));
  EXPECT_EQ(http_get(port, "/ping").status, 200);

  EXPECT_TRUE(server->stop());
  EXPECT_FALSE(server->is_running());
  EXPECT_TRUE(log.contains("INFO", "[HTTP] HTTP server stopped"));
  EXPECT_THROW(test::LoopbackConnection{port}, std::runtime_error) << "nobody listens";
  EXPECT_TRUE(server->stop());
  EXPECT_TRUE(log.contains("WARNING", "[HTTP] Server is not running"));

  // Asks for a free port again, since the old number may have been taken in the meantime. The
  // fixture's port is out of date from here on, so the new one is read from the server.
  server->set_port(0);
  EXPECT_TRUE(server->start());
  EXPECT_EQ(http_get(server->port(), "/ping").status, 200);
}

// Of the seven documents posted behind the lock, numbers 2 to 6 occupy the five workers and 7 and
// 8 wait in the queue. finish_loads() gives up after its time limit and has to name both groups,
// in different words: a running load may still commit, while a waiting one certainly did not.
TEST_F(HttpServerTest, AtTheEndLoadsBehindALockedDatabaseAreLeftAndNamed) {
  ASSERT_EQ(http_post(port, "/load", kExample).status, 200);  // the file exists
  server->wait_for_loads();
  {
    test::RawSqlite holder("pms.db");
    holder.exec("BEGIN IMMEDIATE");  // every load now waits for the lock
    for (int i = 0; i < 7; ++i) ASSERT_EQ(http_post(port, "/load", kExample).status, 200);
    // Five workers take up a document each: the first one built before the lock, and five more.
    for (int i = 0; i < 1000 && log.count_containing("Built PL/SQL block") < 6; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(log.count_containing("Built PL/SQL block"), 6);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(server->finish_loads(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s)
        << "not one lock wait per document waiting";
    // Frees the five running loads, which then commit. Their "may not be loaded" lines are already
    // written, and that is why the wording leaves the outcome open.
    holder.exec("ROLLBACK");
  }
  const std::string entries = " from 127.0.0.1 (2 entries, first date 2025-03-01) ";
  for (int document = 2; document <= 6; ++document) {  // on the five workers
    EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] Price document " + std::to_string(document) +
                                          entries +
                                          "may not be loaded: the program stopped while it was "
                                          "being loaded"))
        << document;
  }
  for (int document : {7, 8}) {
    EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] Price document " + std::to_string(document) +
                                          entries +
                                          "was not loaded: the program stopped before its turn"))
        << document;
  }
  // Returns although two documents were never loaded, because finish_loads() has taken them out of
  // the queue.
  server->wait_for_loads();
  EXPECT_EQ(log.count_containing("[VELTRIN] Successfully processed 2 price entries"), 6)
      << "the first and the five running ones; the two left were never run";
}

// The document being loaded counts towards the backlog of two. With one held at the lock, just one
// of the next four posts is accepted. A 503 tells the sender to try again; a 200 is a promise that
// the document will be loaded.
TEST_F(HttpServerTest, BeyondTheBacklogASenderIsAskedToSendAgainAndNothingIsLost) {
  test::FixedLocalClock at(2026, 12, 15, 10, 0, 0);
  HttpServerParts parts = own_parts();
  parts.backlog = {.documents = 2, .bytes = 1024 * 1024};
  VeltrinHTTPServer small(0, 1, parts);
  ASSERT_TRUE(small.start());
  ASSERT_EQ(test::http_post(small.port(), "/load", kExample).status, 200);  // the file exists
  small.wait_for_loads();
  std::vector<int> statuses;
  {
    test::RawSqlite holder("pms.db");
    holder.exec("BEGIN IMMEDIATE");  // the one worker waits on its document
    ASSERT_EQ(test::http_post(small.port(), "/load", kExample).status, 200);
    // Makes sure the worker has taken up its document before the queue is filled. The count is 2
    // because the first, finished load wrote the same line.
    for (int i = 0; i < 1000 && log.count_containing("Built PL/SQL block") < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 4; ++i) {
      test::HttpAnswer answer = test::http_post(small.port(), "/load", kExample);
      statuses.push_back(answer.status);
      if (answer.status == 503) {
        EXPECT_EQ(answer.headers["retry-after"], "1");
        EXPECT_EQ(answer.body, R"({"error": "Too many documents waiting; send again"})");
      }
    }
    // 61 seconds after the start of the test clock, so one more refusal is allowed a log line of
    // its own. Together with the line from 10:00:00 that makes the two counted below.
    clock::set_now_for_test(test::local_time(2026, 12, 15, 10, 1, 1));
    statuses.push_back(test::http_post(small.port(), "/load", kExample).status);
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 503, 503, 503, 503}))
      << "two may be unloaded, the one loading included; no more";
  small.wait_for_loads();
  // The first document, the one held at the lock and the one that waited behind it.
  EXPECT_EQ(log.count_containing("[VELTRIN] Successfully processed 2 price entries"), 3)
      << "every document answered 200 was loaded";
  EXPECT_EQ(log.count_containing("[HTTP] Load queue full: "), 2) << "one line a minute";
  EXPECT_TRUE(log.contains_prefix("WARNING", "[HTTP] Load queue full: 2 documents ("));
  EXPECT_EQ(test::http_post(small.port(), "/load", kExample).status, 200) << "room again";
  small.wait_for_loads();
}

// Cleanup differs from stop in what remains: the server can listen again afterwards, but its load
// pool stays closed, so /load answers 500 instead of accepting a document that nobody would load.
TEST_F(HttpServerTest, CleanupFinishesTheLoadsAndThePoolTakesNoMore) {
  ASSERT_EQ(http_post(port, "/load", kExample).status, 200);
  server->cleanup();
  EXPECT_FALSE(server->is_running());
  EXPECT_TRUE(log.contains("INFO", "[HTTP] HTTP server cleanup completed"));
  EXPECT_EQ(pms_rates(), "2025-03-01|0|100.0;2025-03-01|1|100.0;2025-03-01|2|150.0")
      << "the load handed over before was carried out";

  server->set_port(0);
  ASSERT_TRUE(server->start());
  EXPECT_EQ(http_post(server->port(), "/load", kExample).status, 500);
  EXPECT_TRUE(log.contains("ERROR",
                           "[HTTP] Error processing load request: cannot schedule new "
                           "jobs after shutdown"));
}

// Starts a second server on the port the fixture's server holds. The failure comes back as a
// result with a kind and a reason, not as an exception, and the same reason is the last error in
// the log.
TEST_F(HttpServerTest, APortAlreadyTakenMakesStartFail) {
  VeltrinHTTPServer second(port, 1, own_parts());
  Result<void> started = second.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.kind(), FailureKind::unreachable);
  EXPECT_THAT(started.reason(),
              HasSubstr("port " + std::to_string(port) + " is in use by another program"));
  EXPECT_FALSE(second.is_running());
  EXPECT_EQ(log.messages("ERROR").back(),
            "[HTTP] Failed to start HTTP server: " + started.reason());
}

TEST_F(HttpServerTest, ThePortComesFromTheSettingsWith8000AsFallback) {
  struct Case {
    const char* setting;
    int port;
  };
  // The middle case shows that a value which is not a number falls back to 8000 just as an absent
  // one does.
  for (const Case& c :
       {Case{"server_port = 8123\n", 8123}, Case{"server_port = abc\n", 8000}, Case{"", 8000}}) {
    SCOPED_TRACE(c.setting);
    // A folder for each case, so that each Config is made from its own settings.ini and not from
    // the one the fixture wrote.
    test::TempWorkingFolder own;
    test::write_file("settings.ini", std::string("[settings]\n") + c.setting);
    // With no port given, the constructor takes it from the config. The server is never started,
    // so the test does not need ports 8123 or 8000 to be free.
    VeltrinHTTPServer unstarted(std::nullopt, 1, own_parts(std::make_shared<Config>()));
    EXPECT_EQ(unstarted.port(), c.port);
  }
}

}  // namespace
}  // namespace veltrin
