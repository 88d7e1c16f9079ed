/*
 * Exercises /health and /metrics over HTTP against servers started inside the test process. The
 * fixture supplies settings, a task queue and a scheduler; parts() bundles them, start() turns a
 * bundle into a running server with a journal, and the tests then send requests to its port.
 * Health tests break one part at a time and look for its reason in a 503 answer. Metrics tests
 * pass the answer through a Python reader and look samples up by name and labels. The servers of
 * one test share the fixture's queue, scheduler and connection counter, so what one step stops or
 * counts is seen by the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "core/db/open_connection.h"
#include "core/http/server.h"
#include "core/tasks/scheduler.h"
#include "core/tasks/task_queue.h"
#include "features/veltrin_logic.h"
#include "support/fixed_clock.h"
#include "support/held_load.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/peer_process.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "util/metrics_text.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::http_get;
using test::http_post;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One document with two price entries, which is why a committed load of it adds 2 to the entries
// counter and 1 to the documents counter.
const char* const kExample = R"({"prices": [
  {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 100, "guests": 1},
  {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 150, "guests": 2}]})";
// The entry has no guests field: /load still answers 200, and the document is counted as failed
// once it has been processed.
const char* const kNoGuests = R"({"prices": [
  {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 100}]})";

using test::HeldLoad;

// A running program's parts in a folder of their own: the sandbox behind the
// connect string, a run journal, the task queue and the scheduler (running),
// and a server over them on a free port.
class HealthMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the Config below is made, since that one is given no file name of its own.
    test::write_file("settings.ini",
                     "[settings]\noracleconnectstring = scott/tiger@sandbox:pms.db\n");
    config = std::make_shared<Config>();
    queue = std::make_unique<TaskQueue>(log.logger("QUEUE"), 1s);
    SchedulerParts scheduling;
    scheduling.settings = config;
    scheduling.logger = log.logger("SCHEDULER");
    // The scheduler is handed a reference to the queue, so the queue is made and started first
    // and, in TearDown, stopped last.
    scheduler = std::make_unique<Scheduler>(*queue, std::move(scheduling));
    ASSERT_TRUE(queue->start());
    ASSERT_TRUE(scheduler->start());
  }

  // Runs even when SetUp skipped the test, hence the null checks. The servers also go before the
  // scheduler and the queue because their status callbacks read both.
  void TearDown() override {
    servers.clear();  // before the journals their loads report to
    if (scheduler) scheduler->stop();  // absent when a test skipped before SetUp made it
    if (queue) (void)queue->stop();
  }

  // Makes a fresh bundle at each call, but its callbacks capture the fixture and look up open,
  // queue and scheduler when they are called. A test can therefore replace open, or stop the
  // queue, after the bundle was made and the server still sees it.
  HttpServerParts parts() {
    HttpServerParts made;
    made.config = config;
    made.loading = price_loading();
    made.logger = log.logger("HTTP");
    made.oracle.settings = config;
    made.oracle.open = [this](const std::string& connect_string) {
      // Counted before the attempt, so a connection that fails to open counts too.
      ++connections;
      return open(connect_string);
    };
    made.status = {.queue_status = [this] { return queue->get_status(); },
                   .scheduler_status = [this] { return scheduler->get_status(); }};
    return made;
  }

  // A started server over `parts` reporting to `journal` (one of its own,
  // opened, when none is given).
  VeltrinHTTPServer& start(HttpServerParts made, RunJournal* journal = nullptr) {
    // Port 0 lets the system pick a free port, which the tests read back through port(); several
    // servers can so run in one test.
    auto server = std::make_unique<VeltrinHTTPServer>(0, 2, std::move(made));
    if (!journal) {
      // Numbered by the journals made so far, journal1.db and then journal2.db, so that servers of
      // one test do not share a file.
      std::string file = "journal" + std::to_string(journals.size() + 1) + ".db";
      journals.push_back(std::make_unique<RunJournal>(file, log.logger("VELTRIN")));
      journal = journals.back().get();
      // Ties the journal to this server's metrics, which is how task runs recorded in it reach
      // /metrics. A journal passed in by the caller is neither tied nor opened here.
      journal->set_metrics(&server->metrics());
      journal->open();
    }
    server->set_journal(journal);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // a reference.
    EXPECT_TRUE(server->start());
    servers.push_back(std::move(server));
    // The server lives on the heap, so the reference stays valid when a later start() grows the
    // vector; it ends when TearDown clears the vector.
    return *servers.back();
  }

  // Returns the parsed report after checking status and content type. Json keeps the keys in the
  // order they were sent, so a test can also check the order of the parts.
  Json health(VeltrinHTTPServer& server, int status) {
    test::HttpAnswer answer = http_get(server.port(), "/health");
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.headers["content-type"], "application/json");
    return Json::parse(answer.body);
  }

  // Members are destroyed in reverse order, so the folder goes last, after the journals that have
  // files in it, and the log outlives the parts that were given its loggers.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> config;
  std::unique_ptr<TaskQueue> queue;
  std::unique_ptr<Scheduler> scheduler;
  std::vector<std::unique_ptr<RunJournal>> journals;
  std::vector<std::unique_ptr<VeltrinHTTPServer>> servers;
  // Atomic because the server may open connections on its own threads while the test reads the
  // count.
  std::atomic<int> connections{0};
  // The seam for the database: a test assigns another function here to make connecting fail in a
  // chosen way.
  std::function<std::unique_ptr<db::Connection>(const std::string&)> open = db::open_connection;
};

TEST_F(HealthMetricsTest, HealthIsOkWhenEveryPartWorks) {
  VeltrinHTTPServer& server = start(parts());
  Json report = health(server, 200);
  EXPECT_EQ(report["status"], "ok");
  std::vector<std::string> names;
  for (const auto& [name, check] : report["checks"].items()) {
    names.push_back(name);
    EXPECT_EQ(check["ok"], true) << name;
    EXPECT_FALSE(check.contains("reason")) << name;
  }
  // Compares the order as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"intake", "database", "journal", "scheduler"}));
  EXPECT_EQ(report["checks"]["intake"]["backlog_documents"], 0);
  // The single connection comes from the health request; neither starting the server nor the queue
  // has opened one through the seam.
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(http_get(server.port(), "/ping").body, R"({"status": "ok"})") << "/ping as it was";
}

TEST_F(HealthMetricsTest, AnUnreachableDatabaseFailsWithItsReasonAndNoPassword) {
  int cases = 0;
  struct Case {
    std::string name;
    std::string connect_string;
    std::function<std::unique_ptr<db::Connection>(const std::string&)> open;
    std::string reason_part;
  };
  for (const Case& c : {
           Case{"the sandbox file in a missing folder", "scott/tiger@sandbox:gone/pms.db",
                db::open_connection, "gone/pms.db"},
           Case{"a driver that repeats the connect string", "scott/tiger@sandbox:pms.db",
                [](const std::string& connect_string) -> std::unique_ptr<db::Connection> {
                  // Puts the whole connect string, password included, into the error; the expected
                  // reason shows it replaced by ***.
                  throw db::DatabaseError("ORA-12154: TNS:could not resolve " + connect_string);
                },
                "ORA-12154: TNS:could not resolve ***"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, settings-1.ini and then settings-2.ini, because its connect
    // string differs.
    std::string file = "settings-" + std::to_string(++cases) + ".ini";
    test::write_file(file, "[settings]\noracleconnectstring = " + c.connect_string + "\n");
    HttpServerParts own = parts();
    // The server and its Oracle part each hold a settings pointer, so both must move to the case's
    // file; the scheduler keeps the fixture's.
    own.config = own.oracle.settings = std::make_shared<Config>(file);
    // Takes effect although parts() has already run, because the callback reads this member at
    // each connection.
    open = c.open;
    test::HttpAnswer answer = http_get(start(std::move(own)).port(), "/health");
    EXPECT_EQ(answer.status, 503);
    // Searches the whole body, so the password may not turn up in another field either.
    EXPECT_EQ(answer.body.find("tiger"), std::string::npos) << answer.body;
    Json report = Json::parse(answer.body);
    EXPECT_EQ(report["status"], "failing");
    EXPECT_EQ(report["checks"]["database"]["ok"], false);
    EXPECT_THAT(report["checks"]["database"]["reason"].get<std::string>(),
                HasSubstr(c.reason_part));
    // One failing check is enough for 503 and "failing", while the rest still report their own
    // state.
    for (const char* other : {"intake", "journal", "scheduler"})
      EXPECT_EQ(report["checks"][other]["ok"], true) << other;
  }
  // Only the [ORACLE] line repeats what the seam's driver said; no real driver names the password.
  for (const std::string& message : log.messages()) {
    if (message.find("tiger") != std::string::npos) {
      EXPECT_THAT(message, StartsWith("[ORACLE] Oracle connection failed: ORA-12154"));
    }
  }
}

TEST_F(HealthMetricsTest, ManyRequestsWithinTenSecondsConnectOnce) {
  // Set before the server starts, so the first check is stamped 08:30:00. The outcome is then
  // reused at 08:30:09, nine seconds on, and renewed at 08:30:10, when ten full seconds have
  // passed.
  test::FixedLocalClock clock(2025, 3, 1, 8, 30, 0);
  VeltrinHTTPServer& server = start(parts());
  for (int i = 0; i < 25; ++i) health(server, 200);
  EXPECT_EQ(connections, 1);
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 30, 9));
  health(server, 200);
  EXPECT_EQ(connections, 1);
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 30, 10));
  Json report = health(server, 200);
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(report["checks"]["database"]["checked_at"], "2025-03-01 08:30:10");
}

// The cases run in order on one queue and one scheduler, and what they stop stays stopped. The two
// scheduler cases must come last, or the cases after them would show a second failing part.
TEST_F(HealthMetricsTest, EachOtherPartThatFailsIsNamedWithItsReason) {
  HeldLoad held;
  RunJournal never_opened("unopened.db", log.logger("VELTRIN"));
  RunJournal missing_folder("gone/journal.db", log.logger("VELTRIN"));
  // The folder does not exist, and open() does not throw for that: the journal remembers the
  // failure, and /health reports it.
  missing_folder.open();
  struct Case {
    std::string check;
    // Called inside the loop, not while the list is built, so each case changes the shared parts
    // just before its own request.
    std::function<VeltrinHTTPServer&()> arrange;
    std::string reason_start;
  };
  for (const Case& c : {
           Case{"journal", [&]() -> VeltrinHTTPServer& { return start(parts(), &never_opened); },
                "the run journal is not open"},
           Case{"journal", [&]() -> VeltrinHTTPServer& { return start(parts(), &missing_folder); },
                "the run journal cannot be opened: "},
           Case{"intake",
                [&]() -> VeltrinHTTPServer& {
                  HttpServerParts one_place = parts();
                  // Room for one document, with a byte limit far above the size of the example, so
                  // the document count is what fills the backlog.
                  one_place.backlog = {.documents = 1, .bytes = 1024 * 1024};
                  // Keeps the posted document from finishing; otherwise it could leave the backlog
                  // before /health is asked.
                  one_place.loading = held.loading(one_place.loading);
                  VeltrinHTTPServer& server = start(std::move(one_place));
                  EXPECT_EQ(http_post(server.port(), "/load", kExample).status, 200);
                  return server;
                },
                "the backlog is full (1 documents waiting, at most 1"},
           Case{"scheduler",
                [&]() -> VeltrinHTTPServer& {
                  (void)queue->stop();
                  return start(parts());
                },
                "the task queue's worker is not running"},
           Case{"scheduler",
                [&]() -> VeltrinHTTPServer& {
                  // The queue is still stopped from the case before, so this also shows that a
                  // stopped scheduler is reported ahead of a stopped queue worker.
                  scheduler->stop();
                  return start(parts());
                },
                "the scheduler is not running"},
       }) {
    SCOPED_TRACE(c.reason_start);
    Json report = health(c.arrange(), 503);
    EXPECT_EQ(report["status"], "failing");
    for (const auto& [name, check] : report["checks"].items()) {
      // Expects true for the other parts and false for the named one, so a second failure breaks
      // the test as well.
      EXPECT_EQ(check["ok"], name != c.check) << name;
      if (name == c.check) {
        EXPECT_THAT(check["reason"].get<std::string>(), StartsWith(c.reason_start));
      }
    }
  }
  // Lets the held document finish before TearDown destroys its server.
  held.release.set_value();
}

// What the Python client's parser reads in an answer of /metrics: each
// sample's value by its name and labels ("name{a=x,b=y}").
struct Scrape {
  std::map<std::string, double> values;
  std::map<std::string, std::string> types;  // by family
};

// Builds the lookup key from a sample given as name, labels and value: "veltrin_documents_total"
// with outcome "failed" becomes "veltrin_documents_total{outcome=failed}". Labels are joined with
// commas in the order they arrive, so expected keys must list kind before outcome. A sample
// without labels keeps its bare name, with no braces.
std::string sample_key(const Json& sample) {
  std::string key = sample[0].get<std::string>();
  if (sample[1].empty()) return key;
  std::string labels;
  for (const auto& [name, value] : sample[1].items())
    labels += (labels.empty() ? "" : ",") + name + "=" + value.get<std::string>();
  return key + "{" + labels + "}";
}

// Hands the text to the script through a file and parses the JSON it prints, a list of families
// with name, type, help and samples. Going through a separate parser shows that the format can be
// read by something other than this program.
Scrape read_with_python(const std::string& text) {
  test::write_file("metrics.txt", text);
  test::FinishedProgram read = test::run_program(
      "/usr/bin/python3",
      {std::string(VELTRIN_SOURCE_DIR) + "/tests/support/read_metrics.py", "metrics.txt"});
  EXPECT_EQ(read.exit_code, 0) << read.output;
  Scrape scrape;
  for (const Json& family : Json::parse(read.output)) {
    // Must come before the assignment below, which would make the name present.
    EXPECT_FALSE(scrape.types.contains(family["name"])) << "given twice: " << family["name"];
    scrape.types[family["name"]] = family["type"];
    EXPECT_FALSE(family["help"].get<std::string>().empty()) << family["name"];
    for (const Json& sample : family["samples"]) scrape.values[sample_key(sample)] = sample[2];
  }
  return scrape;
}

class MetricsTest : public HealthMetricsTest {
 protected:
  void SetUp() override {
    // Skips before the base SetUp, so no queue or scheduler is made when the Python side cannot
    // run.
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    HealthMetricsTest::SetUp();
  }

  // Each call is itself a request that the server counts, which matters to tests that check the
  // request counters.
  Scrape scrape(VeltrinHTTPServer& server) {
    test::HttpAnswer answer = http_get(server.port(), "/metrics");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
    return read_with_python(answer.body);
  }
};

TEST_F(MetricsTest, TheCountsSayWhatHappenedAndTheParserReadsThem) {
  VeltrinHTTPServer& server = start(parts());
  Scrape first = scrape(server);
  // Both outcomes are present at 0 before a document arrives; at() would throw if the sample were
  // missing.
  EXPECT_EQ(first.values.at("veltrin_documents_total{outcome=committed}"), 0);
  EXPECT_EQ(first.values.at("veltrin_documents_total{outcome=failed}"), 0);
  EXPECT_EQ(first.values.at("veltrin_outbox_mails"), 0) << "no outbox told yet";
  EXPECT_NEAR(first.values.at("veltrin_start_time_seconds"), clock::unix_seconds(), 60);

  ASSERT_EQ(http_post(server.port(), "/load", kExample).status, 200);
  ASSERT_EQ(http_post(server.port(), "/load", kNoGuests).status, 200);
  // The 200 answers do not mean the documents are done, so the counts are read after the loads
  // have ended.
  server.wait_for_loads();
  // The journal that start() opened and tied to this server's metrics; another journal would not
  // move these counters.
  RunJournal& journal = *journals.back();
  auto run = [&journal](const char* kind, const char* outcome, double ended_at) {
    TaskRunRecord record;
    record.kind = kind;
    record.outcome = outcome;
    record.ended_at = ended_at;
    journal.record_task_run(record);
  };
  // The failed run ends later than the successful one, yet the last success must stay at
  // 1754000000.5. For ExportMailer the later of two successes, 1754000200, must win.
  run("PriceExport", "succeeded", 1754000000.5);
  run("PriceExport", "failed", 1754003600);
  run("ExportMailer", "succeeded", 1754000100);
  run("ExportMailer", "succeeded", 1754000200);
  // A run whose mails wait counts once, with the outcome it ends with.
  run("SchemaRun", "waiting", 1754000300);
  // Still waiting after this update, so nothing is counted yet; the next update ends the run as
  // failed and adds the one count expected below.
  journal.update_task_run("SchemaRun", 1754000000, "waiting", "attempt 2 of 5");
  journal.update_task_run("SchemaRun", 1754000000, "failed", "given up");
  server.metrics().set_outbox_waiting([] { return std::size_t{3}; });

  auto ip_manager = std::make_unique<IPManager>("ip_access.json", config, log.logger("IPMANAGER"));
  server.set_ip_manager(ip_manager.get());
  // Refused requests are counted as well: these two give the status=403 samples for /metrics and
  // /health. Access must be restored before the next scrape, which expects 200.
  ip_manager->set_ip_status("127.0.0.1", "restricted");
  EXPECT_EQ(http_get(server.port(), "/metrics").status, 403);
  EXPECT_EQ(http_get(server.port(), "/health").status, 403);
  ip_manager->set_ip_status("127.0.0.1", "allowed");

  Scrape after = scrape(server);
  // Types are looked up by family, and the parser's family name for a counter lacks the _total
  // suffix that its sample carries.
  EXPECT_EQ(after.types.at("veltrin_documents"), "counter");
  EXPECT_EQ(after.types.at("veltrin_document_commit_seconds"), "histogram");
  EXPECT_EQ(after.types.at("veltrin_load_backlog_documents"), "gauge");
  // Of the two documents one was committed, so there is one commit time and two entries. The
  // /metrics count for status 200 is 1, not 2, because the scrape being answered is not yet in its
  // own figures.
  for (const auto& [key, value] : std::map<std::string, double>{
           {"veltrin_documents_total{outcome=committed}", 1},
           {"veltrin_documents_total{outcome=failed}", 1},
           {"veltrin_price_entries_loaded_total", 2},
           {"veltrin_load_backlog_documents", 0},
           {"veltrin_document_commit_seconds_bucket{le=+Inf}", 1},
           {"veltrin_document_commit_seconds_count", 1},
           {"veltrin_task_runs_total{kind=PriceExport,outcome=succeeded}", 1},
           {"veltrin_task_runs_total{kind=PriceExport,outcome=failed}", 1},
           {"veltrin_task_runs_total{kind=ExportMailer,outcome=succeeded}", 2},
           {"veltrin_task_runs_total{kind=SchemaRun,outcome=failed}", 1},
           {"veltrin_task_last_success_timestamp_seconds{kind=PriceExport}", 1754000000.5},
           {"veltrin_task_last_success_timestamp_seconds{kind=ExportMailer}", 1754000200},
           {"veltrin_http_requests_total{route=/metrics,status=200}", 1},
           {"veltrin_http_requests_total{route=/load,status=200}", 2},
           {"veltrin_http_requests_total{route=/metrics,status=403}", 1},
           {"veltrin_http_requests_total{route=/health,status=403}", 1},
           {"veltrin_outbox_mails", 3},
       }) {
    // Stops with the key's name when a sample is missing, where at() alone would throw without
    // saying which.
    ASSERT_TRUE(after.values.contains(key)) << key;
    EXPECT_EQ(after.values.at(key), value) << key;
  }
  EXPECT_GT(after.values.at("veltrin_document_commit_seconds_sum"), 0);
  // Requests to /health were refused in this test, and a route and status that never occurred
  // together get no sample.
  EXPECT_FALSE(after.values.contains("veltrin_http_requests_total{route=/health,status=200}"));
  EXPECT_FALSE(after.values.contains("veltrin_task_runs_total{kind=SchemaRun,outcome=waiting}"));
  // Buckets are cumulative up to +Inf.
  double previous = 0;
  for (double bound : ProgramMetrics::kCommitSecondsBounds) {
    // Formats the bound with metrics_text::number so that the label matches the text in the
    // answer.
    std::string key =
        "veltrin_document_commit_seconds_bucket{le=" + metrics_text::number(bound) + "}";
    ASSERT_TRUE(after.values.contains(key)) << key;
    EXPECT_GE(after.values.at(key), previous) << key;
    previous = after.values.at(key);
  }
  // The last finite bucket cannot exceed the +Inf bucket, which is 1 here; it stays 0 if the
  // commit took longer than the largest bound.
  EXPECT_LE(previous, 1);
}

TEST_F(MetricsTest, ADocumentStillLoadingCountsInNeitherOutcome) {
  HeldLoad held;
  HttpServerParts made = parts();
  made.loading = held.loading(made.loading);
  VeltrinHTTPServer& server = start(std::move(made));
  ASSERT_EQ(http_post(server.port(), "/load", kExample).status, 200);
  // Taken while the load is held, so the accepted document shows in the backlog gauge and nowhere
  // in the outcomes or commit times.
  Scrape loading = scrape(server);
  EXPECT_EQ(loading.values.at("veltrin_documents_total{outcome=committed}"), 0);
  EXPECT_EQ(loading.values.at("veltrin_documents_total{outcome=failed}"), 0);
  EXPECT_EQ(loading.values.at("veltrin_load_backlog_documents"), 1);
  EXPECT_EQ(loading.values.at("veltrin_document_commit_seconds_count"), 0);
  // Must come before wait_for_loads, which would otherwise wait for a load that cannot end.
  held.release.set_value();
  server.wait_for_loads();
  Scrape loaded = scrape(server);
  EXPECT_EQ(loaded.values.at("veltrin_documents_total{outcome=committed}"), 1);
  EXPECT_EQ(loaded.values.at("veltrin_load_backlog_documents"), 0);
}

TEST_F(MetricsTest, ADocumentTheDatabaseRefusesCountsFailedWithNoEntriesLoaded) {
  // The sandbox keeps the first password it saw; the server's "tiger" is then refused.
  db::open_connection("scott/other@sandbox:pms.db")->close();
  VeltrinHTTPServer& server = start(parts());
  // Still answered with 200, since the refusal comes later, when the load reaches the database.
  ASSERT_EQ(http_post(server.port(), "/load", kExample).status, 200);
  server.wait_for_loads();
  Scrape after = scrape(server);
  EXPECT_EQ(after.values.at("veltrin_documents_total{outcome=committed}"), 0);
  EXPECT_EQ(after.values.at("veltrin_documents_total{outcome=failed}"), 1);
  EXPECT_EQ(after.values.at("veltrin_price_entries_loaded_total"), 0);
  // Commit times are taken for committed documents, so the refused one leaves the histogram empty.
  EXPECT_EQ(after.values.at("veltrin_document_commit_seconds_count"), 0);
}

}  // namespace
}  // namespace veltrin
