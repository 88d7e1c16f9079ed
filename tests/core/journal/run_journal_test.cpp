#include "core/journal/run_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

// The template for the task runs here: a run of three seconds that failed. Tests copy it and
// change the kind or outcome; a copy keeps the failure reason unless the test clears it.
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

// The number, which the journal must let the caller tell.
std::uint64_t number_told(const DocumentNumber& number) {
  // An empty untold_because means the number may be told. The streamed text is evaluated only when
  // the check fails, so the empty optional is not dereferenced on success.
  EXPECT_FALSE(number.untold_because) << *number.untold_because;
  return number.value;
}

// The stored record; a journal that cannot be read fails the test.
std::optional<DocumentRecord> stored(RunJournal& journal, std::uint64_t number) {
  // Two levels of absence: the Result fails if the journal cannot be read, the optional inside is
  // empty if the number is unknown. Both come back as nullopt, but only the first is recorded as a
  // test failure.
  Result<std::optional<DocumentRecord>> record = journal.document(number);
  EXPECT_TRUE(record) << record.reason();
  return record ? *record : std::nullopt;
}

// The journal is named by a relative path, so the working folder decides which file a test gets.
// Calling open_journal() again within a test plays the next start of the program on that same
// file.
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
    // Nothing calls flush() in this block, so destroying the journal at its end has to store what
    // is still waiting.
    auto journal = open_journal();
    EXPECT_EQ(number_told(journal->document_received("10.0.0.5", 3)), 1u);
    EXPECT_EQ(number_told(journal->document_received("10.0.0.6", 1)), 2u);
    journal->document_finished(1, {}, 0.25);
    journal->document_finished(
        2, Failure{FailureKind::bad_input, "Missing required field in price data: 'guests'"}, 0.5);
    journal->record_task_run(failed_export(now));
  }
  auto journal = open_journal();
  std::optional<DocumentRecord> committed = stored(*journal, 1);
  ASSERT_TRUE(committed);
  Json record = to_json(*committed);
  EXPECT_EQ(record["sender"], "10.0.0.5");
  EXPECT_EQ(record["entries"], 3);
  EXPECT_EQ(record["outcome"], "committed");
  EXPECT_TRUE(record["reason"].is_null());
  EXPECT_EQ(record["seconds_to_commit"], 0.25);
  Json failed = to_json(*stored(*journal, 2));
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["reason"], "Missing required field in price data: 'guests'");
  // 0.5 seconds were passed along with the failure, yet a document that failed shows no time to
  // commit.
  EXPECT_TRUE(failed["seconds_to_commit"].is_null());
  EXPECT_FALSE(stored(*journal, 3));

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

  // With the table empty, the next number cannot be worked out from the highest row left; it still
  // has to be above 2.
  test::RawSqlite("journal.db").exec("DELETE FROM documents");
  // The new journal is opened before the assignment destroys the old one, so for a moment both
  // have the file open.
  journal = open_journal();
  EXPECT_GT(number_told(journal->document_received("10.0.0.5", 1)), 2u)
      << "a number is never given twice";
}

TEST_F(RunJournalTest, RecentIsNewestFirstAndBoundedByTheLimit) {
  auto journal = open_journal();
  // The documents get the numbers 1 to 5, so a limit of 2 leaves 5 and 4. No flush() comes before
  // recent(), which must show documents just received all the same.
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
  // Ends one second after the failed run of the same kind, so it would hide that failure if
  // cancelled runs counted.
  TaskRunRecord cancelled = failed_export(now + 1);
  cancelled.outcome = kRunCancelled;
  journal->record_task_run(cancelled);
  TaskRunRecord export_ok = failed_export(now);
  export_ok.kind = "PriceExport";
  export_ok.outcome = kRunSucceeded;
  journal->record_task_run(export_ok);
  std::uint64_t failed = number_told(journal->document_received("10.0.0.5", 1));
  journal->document_finished(failed, Failure{FailureKind::refused, "ORA-01400"}, std::nullopt);
  // Received last and left queued. If it counted, the failed load before it would no longer be the
  // last outcome.
  journal->document_received("10.0.0.5", 1);
  journal->flush(5s);
  std::map<std::string, bool> expected{
      {"ExportMailer", false}, {"PriceExport", true}, {"load", false}};
  EXPECT_EQ(journal->last_outcomes(), expected);
}

// What a restarted window rebuilds its tabs and status line from: per kind
// the run that ended last and the last one that decided success or failure.
TEST_F(RunJournalTest, LastTaskRunsGiveEachKindsLastEndAndLastVerdictOldestFirst) {
  double now = clock::unix_seconds();
  auto run = [now](const char* kind, const char* outcome, double at) {
    TaskRunRecord record = failed_export(now + at);
    record.kind = kind;
    record.outcome = outcome;
    return record;
  };
  {
    auto journal = open_journal();
    journal->record_task_run(run("ExportMailer", kRunSucceeded, 0));
    journal->record_task_run(run("ExportMailer", kRunFailed, 1));
    journal->record_task_run(run("ExportMailer", kRunCancelled, 2));
    journal->record_task_run(run("PriceExport", kRunFailed, 3));
    journal->record_task_run(run("PriceExport", kRunMissed, 4));
    journal->record_task_run(run("PriceExport", kRunWaiting, 5));
    journal->record_task_run(run("DatabaseInitialization", kRunSucceeded, 6));
    journal->task_run_started(run("DatabaseInitialization", kRunRunning, 7));
    ASSERT_TRUE(journal->flush(5s));
  }
  auto journal = open_journal();  // the run left running is now interrupted
  std::vector<std::string> found;
  for (const TaskRunRecord& stored : journal->stored_last_task_runs())
    found.push_back(stored.kind + " " + stored.outcome + " " +
                    std::to_string(std::lround(stored.ended_at - now)));
  EXPECT_EQ(found, (std::vector<std::string>{"ExportMailer failed 1", "ExportMailer cancelled 2",
                                             "PriceExport missed 4", "PriceExport waiting 5",
                                             "DatabaseInitialization succeeded 6",
                                             "DatabaseInitialization interrupted 7"}));
}

TEST_F(RunJournalTest, EveryOutcomeButACancelledRunIsToldToTheListener) {
  // Not made with open_journal(), because the listener is to be in place before open() runs.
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
  journal.document_finished(number_told(journal.document_received("10.0.0.5", 1)), {}, 0.1);
  journal.document_finished(number_told(journal.document_received("10.0.0.5", 1)),
                            Failure{FailureKind::refused, "ORA-01400"}, {});
  // Compared without a flush(), so the listener must have been called by the time each recording
  // call returns. The cancelled run leaves no entry, and a failed document is named by its number,
  // here 2.
  EXPECT_EQ(told, (std::vector<std::string>{
                      "ExportMailer failed: SMTP login refused: 535 bad credentials", "load ok",
                      "load failed: price document 2: ORA-01400"}));
}

TEST_F(RunJournalTest, RecordsOlderThanNinetyDaysAreRemovedAtStart) {
  std::uint64_t old = 0, kept = 0;
  {
    // Written 91 days ago, by the clock of then.
    test::FixedLocalClock then(2026, 9, 1, 12, 0, 0);
    auto journal = open_journal();
    old = number_told(journal->document_received("10.0.0.1", 1));
    journal->record_task_run(failed_export(clock::unix_seconds()));
    journal->request_refused("10.0.0.1", 413, "Request body too large");
  }
  {
    test::FixedLocalClock later(2026, 11, 29, 12, 0, 0);  // 89 days on: kept
    auto journal = open_journal();
    kept = number_told(journal->document_received("10.0.0.2", 1));
    EXPECT_TRUE(stored(*journal, old));
  }
  test::FixedLocalClock now(2026, 12, 1, 12, 0, 0);  // 91 days on
  auto journal = open_journal();
  EXPECT_FALSE(stored(*journal, old));
  EXPECT_TRUE(stored(*journal, kept));
  EXPECT_TRUE((*journal->recent(10))["task_runs"].empty());
  EXPECT_TRUE((*journal->recent(10))["refused_requests"].empty());
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Removed 3 run journal entries older than 90 days"));
}

// Refusals of one sender and status within a second are one record until
// the second has passed; what is still folded when the journal ends is
// written then, and every count adds up across a restart.
TEST_F(RunJournalTest, RefusedRequestsAreFoldedPerSecondAndKeptAcrossARestart) {
  clock::set_now_for_test(test::local_time(2026, 12, 16, 9, 0, 0));
  {
    auto journal = open_journal();
    journal->request_refused("10.0.0.7", 400, "Invalid JSON format");
    journal->request_refused("10.0.0.7", 400, "Empty request body");
    journal->request_refused("10.0.0.8", 403, "Access denied");
    Json recent = *journal->recent(10);
    ASSERT_EQ(recent["refused_requests"].size(), 2u) << "the second 400 is folded";
    EXPECT_EQ(recent["refused_requests"][0], (Json{{"id", 2},
                                                   {"refused_at", "2026-12-16 09:00:00"},
                                                   {"sender", "10.0.0.8"},
                                                   {"status", 403},
                                                   {"reason", "Access denied"},
                                                   {"count", 1}}));
    clock::set_now_for_test(test::local_time(2026, 12, 16, 9, 0, 1, 500000));
    recent = *journal->recent(10);
    ASSERT_EQ(recent["refused_requests"].size(), 3u) << "its second passed: closed on reading";
    EXPECT_EQ(recent["refused_requests"][0]["count"], 1);
    EXPECT_EQ(recent["refused_requests"][0]["reason"], "Empty request body");

    journal->request_refused("10.0.0.7", 411, "Length Required");
    journal->request_refused("10.0.0.7", 411, "Length Required");
    journal->request_refused("10.0.0.7", 411, "Length Required");
    EXPECT_EQ(journal->recent(10).value()["refused_requests"].size(), 4u) << "two 411s folded";
  }
  auto journal = open_journal();
  std::vector<RefusedRequestRecord> stored = journal->stored_refused_requests(10);
  ASSERT_EQ(stored.size(), 5u);
  std::int64_t total = 0;
  for (const RefusedRequestRecord& record : stored) total += record.count;
  EXPECT_EQ(total, 6) << "the two folded 411s were written at the journal's end";
  EXPECT_EQ(stored[0].status, 411u);
  EXPECT_EQ(stored[0].count + stored[1].count, 3);
  clock::set_now_for_test(std::nullopt);
}

TEST_F(RunJournalTest, DocumentOutcomesAreOldestFirstWithoutUnfinishedOnes) {
  auto journal = open_journal();
  for (bool committed : {false, true, true, false}) {
    std::uint64_t number = number_told(journal->document_received("10.0.0.5", 1));
    journal->document_finished(
        number, committed ? Result<void>() : Failure{FailureKind::refused, "ORA"}, std::nullopt);
  }
  journal->document_received("10.0.0.5", 1);  // still queued
  EXPECT_EQ(journal->document_outcomes(3), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(journal->document_outcomes(10), (std::vector<bool>{false, true, true, false}));
}

TEST_F(RunJournalTest, ADamagedJournalIsMovedAsideAndANewOneStarted) {
  test::write_file("journal.db", std::string(8192, 'x'));
  // The moved file takes its suffix from this moment: 2026-12-16 at 09:05:07 becomes
  // 20261216-090507.
  test::FixedLocalClock now(2026, 12, 16, 9, 5, 7);
  auto journal = open_journal();
  EXPECT_TRUE(std::filesystem::exists("journal.db.corrupt-20261216-090507"));
  EXPECT_EQ(test::read_file("journal.db.corrupt-20261216-090507"), std::string(8192, 'x'));
  EXPECT_TRUE(log.contains("WARNING",
                           "[VELTRIN] The run journal journal.db was damaged; moved it to "
                           "journal.db.corrupt-20261216-090507 and started a new one"));
  // No number was told in this folder before, so the new journal begins at 1.
  EXPECT_EQ(number_told(journal->document_received("10.0.0.5", 1)), 1u);
  EXPECT_TRUE(stored(*journal, 1));
}

// The journal reports work, it never stops it. What it cannot write waits and
// is written once it can; meanwhile no number is told that leads nowhere.
TEST_F(RunJournalTest, RecordsWaitForAJournalThatCannotBeOpenedAndNoNumberIsTold) {
  // A folder of that name cannot be opened as a database, and being empty it can be taken away
  // later with a plain remove().
  std::filesystem::create_directory("journal.db");
  auto journal = open_journal();
  EXPECT_TRUE(log.contains_prefix(
      "ERROR", "[VELTRIN] The run journal cannot be opened; its records wait until it can: "));
  DocumentNumber number = journal->document_received("10.0.0.5", 1);
  ASSERT_TRUE(number.untold_because);
  EXPECT_TRUE(number.untold_because->starts_with("the run journal cannot be written: "))
      << *number.untold_because;
  journal->document_finished(number.value, {}, 0.1);
  journal->record_task_run(failed_export(clock::unix_seconds()));
  EXPECT_FALSE(journal->flush(1500ms)) << "nothing was stored";
  // The Result itself has failed here. A Result holding an empty optional would claim that the
  // number was never given.
  EXPECT_FALSE(journal->document(number.value)) << "unreadable, not unknown";

  std::filesystem::remove("journal.db");
  // The same journal object recovers without being opened again: flush() succeeds once the folder
  // is gone, and the waiting document and task run are stored.
  ASSERT_TRUE(journal->flush(5s));
  std::optional<DocumentRecord> record = stored(*journal, number.value);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->outcome, "committed");
  EXPECT_EQ(record->sender, "10.0.0.5");
  EXPECT_EQ((*journal->recent(10))["task_runs"].size(), 1u);
  // The number that could not be told was used up all the same, since its record is stored under
  // it.
  EXPECT_EQ(number_told(journal->document_received("10.0.0.6", 1)), number.value + 1);
}

// However the journal is lost between two runs, the next run's numbers lie
// above every number the first one told.
TEST_F(RunJournalTest, NumbersGoOnAboveEveryNumberToldWhateverBecameOfTheJournal) {
  // One way to lose the journal. inflict() works on relative paths and runs while no journal is
  // open.
  struct Loss {
    const char* name;
    std::function<void()> inflict;
  };
  const std::vector<Loss> losses{
      {"deleted",
       [] {
         for (const char* file : {"journal.db", "journal.db-wal", "journal.db-shm"})
           std::filesystem::remove(file);
       }},
      {"damaged", [] { test::write_file("journal.db", std::string(8192, 'x')); }},
      {"replaced by an older copy",
       [] {
         // Removed first: MinGW's copy_file refuses to overwrite.
         std::filesystem::remove("journal.db");
         // The write-ahead log belongs to the newer file. Left beside the older copy, SQLite could
         // try to apply it there.
         std::filesystem::remove("journal.db-wal");
         std::filesystem::copy_file("older.db", "journal.db");
       }},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    // A folder for each loss, so that no journal or number from the previous case carries over.
    test::TempWorkingFolder own_folder;
    std::uint64_t highest = 0;
    {
      auto journal = open_journal();
      number_told(journal->document_received("10.0.0.5", 1));
      ASSERT_TRUE(journal->flush(5s));
    }
    // Copied while no journal is open. The copy knows only the first number; the five told
    // afterwards are the ones a journal continuing from it would give again.
    std::filesystem::copy_file("journal.db", "older.db");
    {
      auto journal = open_journal();
      for (int i = 0; i < 5; ++i) highest = number_told(journal->document_received("10.0.0.5", 1));
    }
    loss.inflict();
    auto journal = open_journal();
    EXPECT_GT(number_told(journal->document_received("10.0.0.7", 1)), highest);
  }
}

// Deleted or replaced while the program runs, the journal is noticed before
// the next write: the next records go into a new file, under new numbers.
TEST_F(RunJournalTest, AJournalDeletedWhileRunningIsNoticedAndANewOneStarted) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to delete a file that is open";
#endif
  auto journal = open_journal();
  std::uint64_t first = number_told(journal->document_received("10.0.0.5", 1));
  // On POSIX systems the open connection keeps working on the unlinked file, so writes would
  // succeed and still be lost unless the journal checks the path.
  std::filesystem::remove("journal.db");
  std::uint64_t second = number_told(journal->document_received("10.0.0.6", 1));
  EXPECT_GT(second, first);
  // This document was received into the deleted file. Updating its outcome alone would find no row
  // in the new one, so the sender has to be written again too.
  journal->document_finished(first, {}, 0.2);
  ASSERT_TRUE(journal->flush(5s));
  EXPECT_TRUE(log.contains("WARNING",
                           "[VELTRIN] The run journal journal.db was deleted or replaced while the "
                           "program ran; starting a new one"));
  ASSERT_TRUE(std::filesystem::exists("journal.db"));
  EXPECT_EQ(stored(*journal, second)->sender, "10.0.0.6");
  std::optional<DocumentRecord> finished = stored(*journal, first);
  ASSERT_TRUE(finished) << "a record finished after the loss is written whole";
  EXPECT_EQ(finished->sender, "10.0.0.5");
  EXPECT_EQ(finished->outcome, "committed");
}

// A run of the program that ended before recording an outcome leaves no
// document queued and no task running for ever: the next start closes them
// as interrupted, which alerts ignore. A run that ended keeps one record.
TEST_F(RunJournalTest, WorkLeftOpenByAnEarlierRunIsRecordedAsInterrupted) {
  std::uint64_t committed = 0, left = 0;
  double now = clock::unix_seconds();
  {
    auto journal = open_journal();
    committed = number_told(journal->document_received("10.0.0.5", 1));
    journal->document_finished(committed, {}, 0.1);
    left = number_told(journal->document_received("10.0.0.5", 2));
    TaskRunRecord finished = failed_export(now);
    // Shares its kind and start time with the finished run, so recording that run must replace
    // this row. Two rows in the end, not three, show that it did.
    TaskRunRecord running = finished;
    running.outcome = kRunRunning;
    running.reason.clear();
    journal->task_run_started(running);
    journal->record_task_run(finished);
    TaskRunRecord export_running = running;
    export_running.kind = "PriceExport";
    journal->task_run_started(export_running);
    ASSERT_TRUE(journal->flush(5s));
  }
  auto journal = open_journal();
  std::optional<DocumentRecord> record = stored(*journal, left);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->outcome, "interrupted");
  EXPECT_EQ(record->reason, "the program ended before the outcome was recorded; check the PMS");
  EXPECT_EQ(stored(*journal, committed)->outcome, "committed");

  Json runs = (*journal->recent(10))["task_runs"];
  ASSERT_EQ(runs.size(), 2u) << runs.dump();
  EXPECT_EQ(runs[0]["kind"], "PriceExport");
  EXPECT_EQ(runs[0]["outcome"], "interrupted");
  EXPECT_EQ(runs[0]["reason"], "the program ended before the outcome was recorded; check the PMS");
  EXPECT_TRUE(runs[0]["ended_at"].is_null()) << "when it ended is unknown";
  EXPECT_EQ(runs[1]["kind"], "ExportMailer");
  EXPECT_EQ(runs[1]["outcome"], "failed");
  EXPECT_EQ(runs[1]["reason"], "SMTP login refused: 535 bad credentials");

  // PriceExport is absent because an interrupted run is no outcome. For the same reason load stays
  // true from the committed document, although a later document was interrupted.
  EXPECT_EQ(journal->last_outcomes(),
            (std::map<std::string, bool>{{"ExportMailer", false}, {"load", true}}));
  // The two are the document left queued and the PriceExport run.
  EXPECT_TRUE(log.contains("WARNING",
                           "[VELTRIN] 2 price documents and task runs of an earlier run had no "
                           "outcome; recorded as interrupted"));
}

TEST_F(RunJournalTest, TheFileIsReadableByItsOwnerOnly) {
  if (!test::has_permission_bits()) GTEST_SKIP() << test::kNoPermissionBitsReason;
  // This umask would leave a new file readable by group and others, so the journal has to narrow
  // the mode itself.
  test::ScopedUmask usual(022);
  auto journal = open_journal();
  number_told(journal->document_received("10.0.0.5", 1));
  ASSERT_TRUE(journal->flush(5s));
  // Checked while the journal is open, as SQLite normally deletes the write-ahead log when the
  // last connection closes.
  ASSERT_TRUE(std::filesystem::exists("journal.db-wal"));
  auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
  for (const char* file : {"journal.db", "journal.db-wal"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(std::filesystem::status(file).permissions() & others, std::filesystem::perms::none);
  }
}

}  // namespace
}  // namespace veltrin
