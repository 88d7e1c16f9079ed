#include "core/journal/run_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/file_mode.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

TaskRunRecord failed_export(double ended_at) {
  TaskRunRecord run;
  run.kind = "ExportMailer";
  run.started_by = "scheduled 14:00";
  run.started_at = ended_at - 3;
  run.ended_at = ended_at;
  run.outcome = kRunFailed;
  run.reason = "SMTP login refused: 535 bad credentials";
  run.figures = Json{{"files_written", 2}, {"rows_written", 41}, {"mails_sent", 0}};
  return run;
}

class RunJournalTest : public ::testing::Test {
 protected:
  std::unique_ptr<RunJournal> open_journal() {
    auto journal = std::make_unique<RunJournal>("journal.db", log.logger("VELTRIN"));
    journal->open();
    return journal;
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
};

// What one start records is read back by the next, and document numbers go
// on from the last one given, even once every document was removed.
TEST_F(RunJournalTest, RecordsAndDocumentNumbersOutliveTheProcess) {
  double now = clock::unix_seconds();
  {
    auto journal = open_journal();
    EXPECT_EQ(journal->document_received("10.0.0.5", 3), 1u);
    EXPECT_EQ(journal->document_received("10.0.0.6", 1), 2u);
    journal->document_finished(1, {}, 0.25);
    journal->document_finished(2, Failure{FailureKind::bad_input, "Missing required field in price data: 'guests'"}, 0.5);
    journal->record_task_run(failed_export(now));
  }
  auto journal = open_journal();
  std::optional<DocumentRecord> committed = journal->document(1);
  ASSERT_TRUE(committed);
  Json record = to_json(*committed);
  EXPECT_EQ(record["sender"], "10.0.0.5");
  EXPECT_EQ(record["entries"], 3);
  EXPECT_EQ(record["outcome"], "committed");
  EXPECT_TRUE(record["reason"].is_null());
  EXPECT_EQ(record["seconds_to_commit"], 0.25);
  Json failed = to_json(*journal->document(2));
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["reason"], "Missing required field in price data: 'guests'");
  EXPECT_TRUE(failed["seconds_to_commit"].is_null());
  EXPECT_FALSE(journal->document(3));

  std::optional<Json> recent = journal->recent(10);
  ASSERT_TRUE(recent);
  ASSERT_EQ((*recent)["task_runs"].size(), 1u);
  Json run = (*recent)["task_runs"][0];
  EXPECT_EQ(run["kind"], "ExportMailer");
  EXPECT_EQ(run["started_by"], "scheduled 14:00");
  EXPECT_EQ(run["outcome"], "failed");
  EXPECT_EQ(run["reason"], "SMTP login refused: 535 bad credentials");
  EXPECT_EQ(run["figures"]["rows_written"], 41);
  EXPECT_EQ((*recent)["documents"][0]["number"], 2) << "newest first";

  test::RawSqlite("journal.db").exec("DELETE FROM documents");
  journal = open_journal();
  EXPECT_EQ(journal->document_received("10.0.0.5", 1), 3u) << "a number is never given twice";
}

TEST_F(RunJournalTest, RecentIsNewestFirstAndBoundedByTheLimit) {
  auto journal = open_journal();
  for (int i = 0; i < 5; ++i) journal->document_received("10.0.0." + std::to_string(i), i);
  Json recent = *journal->recent(2);
  ASSERT_EQ(recent["documents"].size(), 2u);
  EXPECT_EQ(recent["documents"][0]["number"], 5);
  EXPECT_EQ(recent["documents"][1]["number"], 4);
  EXPECT_EQ(recent["documents"][0]["outcome"], "queued");
}

// Kinds whose last finished work failed are known at the next start, so a
// restart neither repeats nor forgets an alert.
TEST_F(RunJournalTest, LastOutcomesPerKindSkipCancelledRunsAndQueuedDocuments) {
  auto journal = open_journal();
  double now = clock::unix_seconds();
  journal->record_task_run(failed_export(now));
  TaskRunRecord cancelled = failed_export(now + 1);
  cancelled.outcome = kRunCancelled;
  journal->record_task_run(cancelled);
  TaskRunRecord export_ok = failed_export(now);
  export_ok.kind = "PriceExport";
  export_ok.outcome = kRunSucceeded;
  journal->record_task_run(export_ok);
  std::uint64_t failed = journal->document_received("10.0.0.5", 1);
  journal->document_finished(failed, Failure{FailureKind::refused, "ORA-01400"}, std::nullopt);
  journal->document_received("10.0.0.5", 1);
  journal->flush(5s);
  std::map<std::string, bool> expected{
      {"ExportMailer", false}, {"PriceExport", true}, {"load", false}};
  EXPECT_EQ(journal->last_outcomes(), expected);
}

TEST_F(RunJournalTest, EveryOutcomeButACancelledRunIsToldToTheListener) {
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  std::vector<std::string> told;
  journal.set_outcome_listener([&told](const WorkOutcome& outcome) {
    told.push_back(outcome.kind + (outcome.succeeded ? " ok" : " failed: " + outcome.reason));
  });
  journal.open();
  double now = clock::unix_seconds();
  journal.record_task_run(failed_export(now));
  TaskRunRecord cancelled = failed_export(now);
  cancelled.outcome = kRunCancelled;
  journal.record_task_run(cancelled);
  journal.document_finished(journal.document_received("10.0.0.5", 1), {}, 0.1);
  journal.document_finished(journal.document_received("10.0.0.5", 1), Failure{FailureKind::refused, "ORA-01400"}, {});
  EXPECT_EQ(told, (std::vector<std::string>{
                      "ExportMailer failed: SMTP login refused: 535 bad credentials", "load ok",
                      "load failed: price document 2: ORA-01400"}));
}

TEST_F(RunJournalTest, RecordsOlderThanNinetyDaysAreRemovedAtStart) {
  {
    // Written 91 days ago, by the clock of then.
    test::FixedLocalClock then(2026, 9, 1, 12, 0, 0);
    auto journal = open_journal();
    journal->document_received("10.0.0.1", 1);
    journal->record_task_run(failed_export(clock::unix_seconds()));
  }
  {
    test::FixedLocalClock later(2026, 11, 29, 12, 0, 0);  // 89 days on: kept
    auto journal = open_journal();
    journal->document_received("10.0.0.2", 1);
    EXPECT_TRUE(journal->document(1));
  }
  test::FixedLocalClock now(2026, 12, 1, 12, 0, 0);  // 91 days on
  auto journal = open_journal();
  EXPECT_FALSE(journal->document(1));
  EXPECT_TRUE(journal->document(2));
  EXPECT_TRUE((*journal->recent(10))["task_runs"].empty());
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Removed 2 run journal entries older than 90 days"));
}

TEST_F(RunJournalTest, ADamagedJournalIsMovedAsideAndANewOneStarted) {
  test::write_file("journal.db", std::string(8192, 'x'));
  test::FixedLocalClock now(2026, 12, 16, 9, 5, 7);
  auto journal = open_journal();
  EXPECT_TRUE(std::filesystem::exists("journal.db.corrupt-20261216-090507"));
  EXPECT_EQ(test::read_file("journal.db.corrupt-20261216-090507"), std::string(8192, 'x'));
  EXPECT_TRUE(log.contains("WARNING",
                           "[VELTRIN] The run journal journal.db was damaged; moved it to "
                           "journal.db.corrupt-20261216-090507 and started a new one"));
  EXPECT_EQ(journal->document_received("10.0.0.5", 1), 1u);
  EXPECT_TRUE(journal->document(1));
}

// The journal reports work, it never stops it: numbers are still given and
// nothing raises.
TEST_F(RunJournalTest, AJournalThatCannotBeOpenedIsLoggedAndTheWorkGoesOn) {
  std::filesystem::create_directory("journal.db");
  auto journal = open_journal();
  EXPECT_TRUE(log.contains_prefix(
      "ERROR", "[VELTRIN] The run journal cannot be opened; outcomes are not recorded: "));
  EXPECT_EQ(journal->document_received("10.0.0.5", 1), 1u);
  journal->document_finished(1, {}, 0.1);
  journal->record_task_run(failed_export(clock::unix_seconds()));
  EXPECT_TRUE(journal->flush(5s));
  EXPECT_FALSE(journal->document(1));
  EXPECT_FALSE(journal->recent(10));
}

TEST_F(RunJournalTest, TheFileIsReadableByItsOwnerOnly) {
  if (!test::has_permission_bits()) GTEST_SKIP() << test::kNoPermissionBitsReason;
  test::ScopedUmask usual(022);
  auto journal = open_journal();
  journal->document_received("10.0.0.5", 1);
  ASSERT_TRUE(journal->flush(5s));
  ASSERT_TRUE(std::filesystem::exists("journal.db-wal"));
  auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
  for (const char* file : {"journal.db", "journal.db-wal"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(std::filesystem::status(file).permissions() & others, std::filesystem::perms::none);
  }
}

}  // namespace
}  // namespace veltrin
