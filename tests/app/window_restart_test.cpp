// A restarted window shows where each kind of work stood, read from the run
// journal that the program before it left.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/database_schema_tab.h"
#include "app/export_mailer_tab.h"
#include "app/price_export_tab.h"
#include "features/tasks.h"
#include "support/fixed_clock.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// Leaves a journal behind, either by running a window and ending it or by writing the records
// directly, then opens a window over the same folder and compares what it shows.
class WindowRestartTest : public WindowTest {
 protected:
  // With auto-start off the server stays down, which the expected "Server: Stopped" endings rely
  // on.
  void SetUp() override {
    WindowTest::SetUp();
    // Both exports fail at once and touch no network: no query download, no database.
    test::write_file("settings.ini", "[settings]\nauto_update_sql = 0\nauto_start_server = 0\n");
  }

  // The search starts from a given parent because several tabs have widgets of the same name, such
  // as lastRunLabel. Searching the whole window could find another tab's.
  template <typename Widget>
  static Widget* child(QWidget* parent, const char* name) {
    auto* widget = parent->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QString status_line(VeltrinGUI& window) {
    return child<QLabel>(&window, "statusLabel")->text();
  }
  static QString last_run(QWidget* tab) { return child<QLabel>(tab, "lastRunLabel")->text(); }
  static QString pane(QWidget* tab) {
    return child<QPlainTextEdit>(tab, "statusPlainTextEdit")->toPlainText();
  }
};

// The whole way: a run fails in one program, the next one starts over its
// working folder and shows the failure until that kind succeeds.
TEST_F(WindowRestartTest, AFailedRunShowsInTheStatusLineAndItsTabAfterARestart) {
  // Declared outside the block because it is compared after the first window is gone.
  std::string reason;
  {
    // Lives only as long as the first program, so the second one below can have a time of its own.
    test::FixedLocalClock clock(2025, 3, 1, 8, 5, 9);
    auto window = make_window();
    window->show();
    QTest::mouseClick(child<QPushButton>(window->findChild<ExportMailerTab*>(), "runNowButton"),
                      Qt::LeftButton);
    // The click only queues the export. Its outcome can be read once the queue has nothing left to
    // do.
    ASSERT_TRUE(queue_->wait_idle(30s));
    Json run = (*journal_->recent(1))["task_runs"][0];
    ASSERT_EQ(run["outcome"], "failed");
    reason = run["reason"];
    for (const char* sender : {"10.0.0.5", "10.0.0.6"}) {
      DocumentNumber number = journal_->document_received(sender, 4);
      ASSERT_FALSE(number.untold_because);
      journal_->document_finished(number.value, Failure{FailureKind::refused, "ORA-01400"}, {});
    }
    // The services are destroyed but journal.db stays in the working folder, so the next window
    // has only the file to learn from.
    restart_after(window);
  }

  // Well over an hour after the failure, so a stamp taken at the time of reading would show
  // 09:30:00 instead of 08:05:09.
  test::FixedLocalClock clock(2025, 3, 1, 9, 30, 0);
  auto window = make_window();
  EXPECT_TRUE(status_line(*window).endsWith(" | Сбой: ExportMailer 2025-03-01 08:05:09"))
      << status_line(*window).toStdString();
  OperationTab* mailer = window->findChild<ExportMailerTab*>();
  EXPECT_EQ(last_run(mailer), "Последний запуск: 2025-03-01 08:05:09 — ошибка");
  const std::string line = "[2025-03-01 08:05:09] Задача завершилась с ошибкой: " + reason +
                           " (файлов: 0, строк: 0, писем отправлено: 0)\n";
  EXPECT_EQ(pane(mailer), QString::fromStdString(line))
      << "stamped when it ended, not when the window read it";
  // This kind has no run in the journal, and the other kind's failure must not show in its tab.
  EXPECT_EQ(last_run(window->findChild<PriceExportTab*>()), "Последний запуск: Никогда");
  auto* documents = child<QTreeWidget>(window.get(), "recentDocumentsTreeWidget");
  ASSERT_EQ(documents->topLevelItemCount(), 2);
  EXPECT_EQ(documents->topLevelItem(0)->text(2), "10.0.0.6");
  EXPECT_EQ(documents->topLevelItem(0)->text(4), "ошибка: ORA-01400");

  // The restored failure goes on as a live one: the kind's success ends it.
  queue_->enqueue(create_custom_task("ExportMailer", [] { return Json("done"); }));
  ASSERT_TRUE(queue_->wait_idle(30s));
  // The window takes in the finished task at this tick; until then it may still show the failure.
  window->_schedule_gui_updates();
  EXPECT_FALSE(status_line(*window).contains("Сбой")) << status_line(*window).toStdString();
  EXPECT_EQ(last_run(mailer), "Последний запуск: 2025-03-01 09:30:00 — успешно");
  window->_on_closing();
}

// Journals as earlier programs left them, and what the next window makes of
// each: the last run in the tab, the last verdict in the status line.
TEST_F(WindowRestartTest, EachOutcomeLeftInTheJournalShowsAsItDidBeforeTheRestart) {
  // The minutes in the records below are counted from here, so minute 3 means 08:03:00.
  const double t0 = clock::unix_seconds(test::local_time(2025, 3, 1, 8, 0));
  // Makes a record that starts two seconds before it ends: minute 3 runs from 08:02:58 to
  // 08:03:00. The tab shows the end.
  auto run = [t0](const char* kind, const char* outcome, int minute, const char* reason = "") {
    TaskRunRecord record;
    record.kind = kind;
    record.started_by = "scheduled 08:00";
    record.started_at = t0 + minute * 60 - 2;
    record.ended_at = t0 + minute * 60;
    record.outcome = outcome;
    record.reason = reason;
    return record;
  };
  // The label and the pane are compared whole, the status line only by its ending. An ending of
  // "Server: Stopped" therefore also proves that no verdict follows it.
  struct Case {
    const char* name;
    std::function<void(RunJournal&)> history;
    const char* tab;  // ExportMailer, PriceExport or DatabaseInitialization
    QString label;
    QString pane;
    QString status_end;  // what the status line ends with after its fixed part
  };
  // The tab tells of the last run, whatever came of it, while the status line keeps the last
  // verdict. A run left unfinished is shown as interrupted in its tab and adds nothing to the
  // status line.
  const Case cases[] = {
      {"failed, then cancelled: still failing",
       [&](RunJournal& j) {
         j.record_task_run(run("ExportMailer", kRunFailed, 1, "535 bad credentials"));
         // A cancelled run is no verdict: the tab moves on to 08:02:00, but the status line still
         // names the failure of 08:01:00.
         j.record_task_run(run("ExportMailer", kRunCancelled, 2));
       },
       "ExportMailer", "Последний запуск: 2025-03-01 08:02:00 — отменено при остановке программы",
       "[2025-03-01 08:02:00] Задача отменена: программа остановлена\n",
       "Server: Stopped | Сбой: ExportMailer 2025-03-01 08:01:00"},
      {"missed",
       [&](RunJournal& j) {
         // A missed run never began, so its start time is cleared below and only the planned time
         // remains as its end. The status line counts it as a failure.
         TaskRunRecord missed = run("PriceExport", kRunMissed, 0, "the program was not running");
         missed.started_at.reset();
         j.record_task_run(missed);
       },
       "PriceExport", "Последний запуск: 2025-03-01 08:00:00 — пропущено",
       "[2025-03-01 08:00:00] Запуск по расписанию пропущен: the program was not running\n",
       "Server: Stopped | Сбой: PriceExport 2025-03-01 08:00:00"},
      {"waiting",
       [&](RunJournal& j) {
         // A letter waiting to be sent again gets its own wording in the status line, not that of
         // a failure.
         j.record_task_run(run("ExportMailer", kRunWaiting, 3, "waiting to be sent again"));
       },
       "ExportMailer", "Последний запуск: 2025-03-01 08:03:00 — письмо ждёт повторной отправки",
       "[2025-03-01 08:03:00] Письмо не отправлено, будет отправлено повторно: waiting to be "
       "sent again\n",
       "Server: Stopped | Ждёт отправки: ExportMailer 2025-03-01 08:03:00"},
      {"waiting, later sent",
       [&](RunJournal& j) {
         j.record_task_run(run("ExportMailer", kRunFailed, 1, "535 bad credentials"));
         j.record_task_run(run("ExportMailer", kRunWaiting, 3, "waiting to be sent again"));
         // Names the waiting run by its kind and start time, so the sum must match what run() gave
         // it: 08:03:00 less two seconds. The success also clears the failure of 08:01:00, and the
         // label keeps 08:03:00.
         j.update_task_run("ExportMailer", t0 + 3 * 60 - 2, kRunSucceeded, "");
       },
       "ExportMailer", "Последний запуск: 2025-03-01 08:03:00 — успешно",
       "[2025-03-01 08:03:00] Задача выполнена успешно\n", "Server: Stopped"},
      {"failed, then succeeded",
       [&](RunJournal& j) {
         // The later success at 08:04:00 takes this failure out of the status line.
         j.record_task_run(run("PriceExport", kRunFailed, 1, "Failed to connect"));
         j.record_task_run(run("PriceExport", kRunSucceeded, 4));
       },
       "PriceExport", "Последний запуск: 2025-03-01 08:04:00 — успешно",
       "[2025-03-01 08:04:00] Задача выполнена успешно\n", "Server: Stopped"},
      {"left running",
       [&](RunJournal& j) { j.task_run_started(run("DatabaseInitialization", kRunRunning, 5)); },
       "DatabaseInitialization", "Последний запуск: 2025-03-01 08:05:00 — прервано",
       "[2025-03-01 08:05:00] Задача прервана: the program ended before the outcome was "
       "recorded; check the PMS\n",
       "Server: Stopped"},
  };
  test::FixedLocalClock clock(2025, 3, 1, 9, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty journal. SQLite keeps the -wal and -shm files beside the
    // database, so they must go with it. A file that does not exist is no error for remove().
    for (const char* file : {"journal.db", "journal.db-wal", "journal.db-shm"})
      std::filesystem::remove(file);
    {
      // Stands for the earlier program's journal. The block ends it before the window opens its
      // own over the same file, and the flush makes sure that the records are stored by then.
      RunJournal earlier("journal.db", manager().get_logger("VELTRIN"));
      earlier.open();
      c.history(earlier);
      ASSERT_TRUE(earlier.flush(5s));
    }
    auto window = make_window();
    // Stays null for a name that none of the comparisons knows, which ends the test at the ASSERT.
    QWidget* tab = nullptr;
    if (std::string(c.tab) == "ExportMailer") tab = window->findChild<ExportMailerTab*>();
    if (std::string(c.tab) == "PriceExport") tab = window->findChild<PriceExportTab*>();
    if (std::string(c.tab) == "DatabaseInitialization")
      tab = window->findChild<DatabaseSchemaTab*>();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(last_run(tab), c.label);
    EXPECT_EQ(pane(tab), c.pane);
    EXPECT_TRUE(status_line(*window).endsWith(c.status_end)) << status_line(*window).toStdString();
    // Drops the journal and the other services, so the files can be removed and the next window
    // reads its own case's history.
    restart_after(window);
  }
}

}  // namespace
}  // namespace veltrin
