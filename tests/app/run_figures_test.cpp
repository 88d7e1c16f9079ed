/*
 * Runs real price exports against a local HTTP peer and a sandbox database, and checks that the
 * journal, the log's summary lines and the tab's pane give the same numbers. The peer is started
 * once for the suite, while settings, prices and window are made anew for each test. Each run goes
 * through the window's queue; after it a refresh fills the pane, and the newest journal record is
 * compared with the other two. A second test sends a small made-up task the same way to check how
 * a warning is shown.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/export_mailer_tab.h"
#include "app/price_export_tab.h"
#include "core/db/open_connection.h"
#include "features/tasks.h"
#include "support/fixed_clock.h"
#include "support/peer_process.h"
#include "support/raw_sqlite.h"
#include "support/socket_calls.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// Each figure of a price export run beside the log's summary line that
// counts the same thing.
const std::pair<const char*, const char*> kSummaryLines[] = {
    {"days", "Total days processed"},         {"days_accepted", "Successful exports"},
    {"days_failed", "Failed exports"},        {"batches_posted", "Batches posted"},
    {"batches_accepted", "Batches accepted"}, {"batches_not_accepted", "Batch errors"},
    {"post_attempts", "Post attempts"},       {"batches_retried", "Batches posted more than once"},
};

// What a run's pane, journal and log say, over a price API on loopback and
// the PMS sandbox with 62 days of prices.
class RunFiguresTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    // Started only where peers can run; otherwise api stays null, and SetUp skips each test before
    // it is used.
    if (test::peers_can_run())
      api = std::make_unique<test::PeerProcess>("http_peer.py", std::vector<std::string>{});
  }
  static void TearDownTestSuite() { api.reset(); }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so neither the base set-up nor the test body runs.
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    WindowTest::SetUp();
    test::write_file("settings.ini",
                     "[settings]\nauto_start_server = 0\noracleconnectstring = "
                     "veltrin/demo@sandbox:pms.db\ntoken = tok-7\nmonths = 2\n"
                     "batch_max_days = 30\ndeeper_logging = 0\n");
    // Opening the sandbox once comes first, because the insert below needs the pms_rates table in
    // pms.db.
    db::open_connection("veltrin/demo@sandbox:pms.db")->close();
    // The recursion counts n from 0 to 61, one row a day from 2025-03-01 to 2025-05-01: 62 days.
    // With batch_max_days = 30 they make three batches, of 30, 30 and 2 days.
    test::RawSqlite("pms.db").exec(
        "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 61) "
        "INSERT INTO pms_rates SELECT date('2025-03-01', '+' || n || ' days'), 'DBL', 'BAR', 2, "
        "120 FROM d");
  }

  // The last part of the path tells the peer how to answer, so each case picks its outcome by its
  // address alone.
  static std::string api_url(const std::string& answer) {
    return "http://127.0.0.1:" + std::to_string(api->port()) + "/api/" + answer;
  }

  // A price export run by the window's queue, as its tab's button would, but
  // with waits of milliseconds between attempts.
  void run_price_export() {
    PriceExportEnvironment environment;
    environment.settings = config_;
    environment.logger = manager().get_logger("PRICE");
    environment.oracle.settings = config_;
    environment.oracle.logger = manager().get_logger("ORACLE");
    environment.batch_timeouts = {std::chrono::seconds(2), std::chrono::seconds(2)};
    // Four waits allow up to five attempts for a batch. With no service to reach, three batches
    // make the 15 post attempts the first case expects.
    environment.retry = {{5ms, 5ms, 5ms, 5ms}, 2s};
    queue_->enqueue(std::make_shared<PriceExportTask>(environment));
    // Waits for the end of the run, since the callers read the journal and the log straight after.
    ASSERT_TRUE(queue_->wait_idle(120s));
  }

  // The number on the last summary line "[PRICE] {label}: N" of the log.
  std::string last_summary_number(const std::string& label) const {
    std::string found;
    std::string prefix = "[PRICE] " + label + ": ";
    // The log grows over all the cases, so the loop goes on to the last match and returns the
    // newest run's number. It returns an empty string when the label was never logged.
    for (const std::string& message : log_file.messages("INFO")) {
      if (message.starts_with(prefix)) found = message.substr(prefix.size());
    }
    return found;
  }

  static QString last_line(QPlainTextEdit* pane) {
    // The pane's text ends with a line break, which would otherwise leave an empty last part.
    QStringList lines = pane->toPlainText().split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
  }

  inline static std::unique_ptr<test::PeerProcess> api;
};

TEST_F(RunFiguresTest, ThePaneTheJournalAndTheLogShowTheSameFiguresUnderTheSameNames) {
  // A port found unused, so that connecting to it fails at once and stands for a service that is
  // down.
  const int closed_port = test::unused_port();
  struct Case {
    const char* what;
    std::string api_url;
    // The days must add up: when only the first batch is refused, its 30 days fail and 62 - 30 =
    // 32 are accepted. That answer of 500 is not tried again, so there are 3 attempts and none
    // retried.
    std::string figures;
    // Compared as the start of the line, so a case may stop early, as the first one does after the
    // port number.
    std::string pane;  // the line after the time stamp
  };
  const Case cases[] = {
      {"the service cannot be reached", "http://127.0.0.1:" + std::to_string(closed_port) + "/api",
       R"({"days": 62, "days_accepted": 0, "days_failed": 62, "batches_posted": 3,
           "batches_accepted": 0, "batches_not_accepted": 3, "post_attempts": 15,
           "batches_retried": 3})",
       "Задача завершилась с ошибкой: PriceExport failed: 3 of 3 batches were not accepted by "
       "the API: batch 1 (30 dates (01.03.2025 to 30.03.2025)): Failed to connect to 127.0.0.1 "
       "port " +
           std::to_string(closed_port)},
      {"the service refuses the first batch", api_url("first/1/500/figures"),
       R"({"days": 62, "days_accepted": 32, "days_failed": 30, "batches_posted": 3,
           "batches_accepted": 2, "batches_not_accepted": 1, "post_attempts": 3,
           "batches_retried": 0})",
       "Задача завершилась с ошибкой: PriceExport failed: 1 of 3 batches were not accepted by "
       "the API: batch 1 (30 dates (01.03.2025 to 30.03.2025)): HTTP status 500: answer 500 "
       "(дней: 62, дней принято: 32, дней с ошибкой: 30, пакетов отправлено: 3, пакетов "
       "принято: 2, пакетов не принято: 1, попыток отправки: 3, пакетов отправлено повторно: 0)"},
      {"the service accepts every batch", api_url("200"),
       R"({"days": 62, "days_accepted": 62, "days_failed": 0, "batches_posted": 3,
           "batches_accepted": 3, "batches_not_accepted": 0, "post_attempts": 3,
           "batches_retried": 0})",
       "Задача выполнена успешно (дней: 62, дней принято: 62, дней с ошибкой: 0, пакетов "
       "отправлено: 3, пакетов принято: 3, пакетов не принято: 0, попыток отправки: 3, пакетов "
       "отправлено повторно: 0)"},
  };
  // Set to the first day of the stored prices, so that the exported period and the 62 rows match.
  test::FixedLocalClock clock(2025, 3, 1, 10, 0, 0);
  auto window = make_window();
  auto* pane =
      window->findChild<PriceExportTab*>()->findChild<QPlainTextEdit*>("statusPlainTextEdit");
  ASSERT_NE(pane, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The address changes between runs in the same config object that run_price_export hands to
    // the task.
    config_->set("api_url", c.api_url);
    run_price_export();
    window->_schedule_gui_updates();

    Json run = (*journal_->recent(1))["task_runs"][0];
    EXPECT_EQ(run["figures"], Json::parse(c.figures));
    for (const auto& [figure, label] : kSummaryLines) {
      // dump() turns the journal's number into plain digits, such as "62", the form in which the
      // log line has it.
      EXPECT_EQ(last_summary_number(label), run["figures"][figure].dump()) << label;
    }
    QString line = last_line(pane);
    EXPECT_TRUE(line.startsWith("[2025-03-01 10:00:00] " + QString::fromStdString(c.pane)))
        << line.toStdString();
    // The table's text for the first case is cut short; this check makes sure the pane has the
    // rest of the reason too.
    if (run["outcome"] == "failed") {
      EXPECT_TRUE(line.contains(QString::fromStdString(run["reason"].get<std::string>())))
          << "the pane shows the journal's reason whole: " << line.toStdString();
    }
  }
  window->_on_closing();
}

// A run that did its work but not all as asked.
class WarnedTask : public Task {
 public:
  WarnedTask() : Task("ExportMailer") {}
  Result<void> execute() override {
    set_figures(Json{{"files_written", 2}, {"rows_written", 3}, {"mails_sent", 2}});
    // The warning is set beside a normal result and a return without error, so the run is still a
    // success.
    set_warning("the query could not be downloaded: 404; the stored one was used");
    set_result("ExportMailer completed successfully");
    return {};
  }
};

TEST_F(RunFiguresTest, ASuccessWithAWarningShowsTheWarningAndCountsAsASuccess) {
  test::FixedLocalClock clock(2025, 3, 1, 8, 0, 4);
  auto window = make_window();
  queue_->enqueue(std::make_shared<WarnedTask>());
  ASSERT_TRUE(queue_->wait_idle(30s));
  window->_schedule_gui_updates();

  Json run = (*journal_->recent(1))["task_runs"][0];
  EXPECT_EQ(run["outcome"], "succeeded");
  // The journal keeps the outcome "succeeded" and puts the warning into the reason.
  EXPECT_EQ(run["reason"],
            "succeeded with a warning: the query could not be downloaded: 404; the stored one was "
            "used");
  auto* pane =
      window->findChild<ExportMailerTab*>()->findChild<QPlainTextEdit*>("statusPlainTextEdit");
  // The whole line is compared, so the warning must stand before the figures and nothing may
  // follow them.
  EXPECT_EQ(last_line(pane),
            "[2025-03-01 08:00:04] Задача выполнена с предупреждением: the query could not be "
            "downloaded: 404; the stored one was used (файлов: 2, строк: 3, писем отправлено: 2)");
  QString status_line = window->findChild<QLabel*>("statusLabel")->text();
  // A warning must not leave the failure mark in the status line.
  EXPECT_FALSE(status_line.contains("Сбой")) << status_line.toStdString();
  window->_on_closing();
}

}  // namespace
}  // namespace veltrin
