/*
 * Follows one failed price export from the task to the mail that reports it. The task's failure
 * goes into a run record, the journal stores it and hands the outcome to its listener, and the
 * listener passes it to the alerts, which send the mail. The stored reason is then compared with
 * the delivered message. The listener has to be set before the run is recorded, and the mail is
 * read after the alerts are idle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/mail/message.h"
#include "core/task_run_record.h"
#include "features/outcome_alerts.h"
#include "features/price_export_fixture.h"
#include "features/tasks.h"
#include "support/smtp_peers.h"
#include "support/socket_calls.h"
#include "util/base64.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using test::local_time;

constexpr const char* kUser = "hotel@example.test";
constexpr const char* kMailPassword = "Mail-Secret-5170";

// A price export whose service cannot be reached, run as the program runs it:
// its end recorded in the journal, whose outcome reaches the alerts, which
// mail a plain aiosmtpd server on loopback.
class PriceExportAlertTest : public test::PriceExportFixture {
 protected:
  void SetUp() override {
    PriceExportFixture::SetUp();
    // A skip in the base SetUp returns from that function alone; without this check the code below
    // would go on with a null config.
    if (IsSkipped()) return;
    smtp = std::make_unique<test::SmtpPeer>(folder.path() / "smtp", "plain", nullptr, kUser,
                                            kMailPassword);
    set({{"mailserver", "127.0.0.1"},
         {"port", std::to_string(smtp->port())},
         {"ssl", "2"},
         {"sendfrom", kUser},
         {"sendto", "reports@example.test"},
         {"pwd", kMailPassword},
         {"alert_to", "ops@example.test"}});
  }

  std::unique_ptr<test::SmtpPeer> smtp;
};

TEST_F(PriceExportAlertTest, TheJournalAndTheAlertNameTheFirstBatchAndWhyTheServiceMissedIt) {
  const int closed_port = test::unused_port();
  clock::set_now_for_test(local_time(2025, 3, 1, 10, 0));
  // Two months from 1 March run to 1 May, 62 days with both ends; at 30 days a batch that gives
  // 30, 30 and 2, the 3 batches of the expected reason.
  config->set("months", "2");
  config->set("api_url", "http://127.0.0.1:" + std::to_string(closed_port) + "/api");
  seed_days("2025-03-01", 62);

  RunJournal journal("journal.db", log().logger("VELTRIN"));
  AlertEnvironment alerting;
  alerting.settings = config;
  alerting.logger = log().logger("VELTRIN");
  alerting.last_outcomes = [&journal] { return journal.last_outcomes(); };
  alerting.mail.connect_timeout = 5s;
  alerting.mail.read_timeout = 5s;
  OutcomeAlerts alerts(std::move(alerting));
  journal.set_outcome_listener(
      [&alerts](const WorkOutcome& outcome) { alerts.on_outcome(outcome); });
  journal.open();

  PriceExportTask task(environment(), log().logger("VELTRIN"));
  task.mark_started();
  Result<void> run = task.execute();
  ASSERT_FALSE(run);
  task.mark_failed(run.failure());
  journal.record_task_run(task_run_record(task, TaskEnd::finished));
  alerts.wait_idle();

  // The trailing space closes the port number, so that 5123 cannot pass for 51234. The text from
  // there to the attempt count is left unchecked.
  const std::string cause =
      "PriceExport failed: 3 of 3 batches were not accepted by the API: "
      "batch 1 (30 dates (01.03.2025 to 30.03.2025)): Failed to connect to "
      "127.0.0.1 port " +
      std::to_string(closed_port) + " ";
  nlohmann::ordered_json recorded = (*journal.recent(1))["task_runs"][0];
  EXPECT_EQ(recorded["outcome"], "failed");
  ASSERT_TRUE(recorded["reason"].is_string());
  const std::string reason = recorded["reason"];
  EXPECT_TRUE(reason.starts_with(cause)) << reason;
  // The four waits of the fixture's retry schedule make five attempts.
  EXPECT_TRUE(reason.ends_with("(given up after 5 attempts)")) << reason;

  std::vector<std::string> messages = smtp->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Subject: " + encode_header_value("Veltrin: сбой: Экспорт цен")),
            std::string::npos)
      << messages[0];
  // Built from the journal's own reason, so a match proves that both tell the same cause; it is
  // encoded first because the mail carries its text as base64 lines.
  std::string body = "Что: Экспорт цен\nКогда: 2025-03-01 10:00:00\nПричина: " + reason + "\n";
  EXPECT_NE(messages[0].find(base64::encode_lines(body)), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find(test::kToken), std::string::npos);
}

}  // namespace
}  // namespace veltrin
