/*
 * Drives the two export tabs of a real window and checks what the operator sees: the status pane,
 * the progress bar, the last-run label, the status line, the message boxes and the journal behind
 * them. The usual path is a click on the run button, a task on the shared queue, and then a call
 * of _schedule_gui_updates, which stands for the timer's tick and brings finished runs into the
 * widgets. So a test waits for the queue to be idle, refreshes, and only then reads an outcome.
 * Where a task must stay queued, a blocking task holds the worker. A fixed local clock lets time
 * stamps be compared as plain text.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/export_mailer_tab.h"
#include "app/price_export_tab.h"
#include "core/settings/config.h"
#include "core/tasks/heartbeat.h"
#include "features/tasks.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// Finds a widget of `tab` by its object name; fails the test when it is missing.
template <typename Widget>
Widget* child(QWidget* tab, const char* name) {
  // The lookup goes through Qt's object names, so renaming a widget in the window breaks these
  // tests at run time, not at compile time.
  auto* widget = tab->findChild<Widget*>(name);
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void. The null pointer still goes back to the caller.
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// A Qt progress bar whose minimum and maximum are both 0 shows a busy animation instead of a
// percentage. A range such as 0 to 100 counts as at rest, whatever its value.
bool moving(QProgressBar* bar) { return bar->minimum() == 0 && bar->maximum() == 0; }

// The two export tabs seen alike: where each is in the window and what its
// task writes to the log when it fails.
struct ExportTab {
  // Only labels the trace, so that a failed check inside a loop tells which tab it was about.
  const char* name;
  // Takes the window as an argument because the table exists before any window does, and each test
  // makes its own.
  std::function<OperationTab*(VeltrinGUI&)> find;
  // Must occur once per failed run, since a test counts this text to learn how many runs there
  // were.
  const char* failure_line;
};

// Each tab is looked up by its own class but handed on as OperationTab, so one loop body serves
// both kinds.
const ExportTab kExportTabs[] = {
    {"export mailer",
     [](VeltrinGUI& w) -> OperationTab* { return w.findChild<ExportMailerTab*>(); },
     "[VELTRIN] ExportMailer task failed"},
    {"price export", [](VeltrinGUI& w) -> OperationTab* { return w.findChild<PriceExportTab*>(); },
     "[VELTRIN] PriceExport task failed"},
};

class ExportTabsTest : public WindowTest {
 protected:
  // Settings under which both exports fail at once and touch no network: no
  // query download, no database.
  void SetUp() override {
    // The settings file is written after the base set-up and before any window, as each test makes
    // its window in its own body.
    WindowTest::SetUp();
    test::write_file("settings.ini", "[settings]\nauto_update_sql = 0\nauto_start_server = 0\n");
  }

  // The window, shown so that clicks land where the laid-out widgets are.
  std::unique_ptr<VeltrinGUI> shown_window() {
    auto window = make_window();
    window->show();
    return window;
  }

  // Holds the queue's worker until the returned promise is set.
  std::promise<void> block_queue() {
    // The blocking task waits on a shared future of this promise. If a test returns early,
    // destroying the promise makes the future ready too, with a broken_promise error, so the
    // future does not stay pending.
    std::promise<void> gate;
    auto blocker = std::make_shared<BlockingTask>(gate.get_future().share());
    queue_->enqueue(blocker);
    // Once the blocker has started it is the running task and no longer a waiting one. A queue
    // length read afterwards therefore counts only what was queued later.
    EXPECT_TRUE(blocker->started_within(10s));
    return gate;
  }
};

// Both tabs are checked before any click: the "Никогда" label must go together with an empty
// last_run().
TEST_F(ExportTabsTest, TabsStartAtRestWithTheirFramesAndNeverRun) {
  auto window = shown_window();
  for (const ExportTab& kind : kExportTabs) {
    SCOPED_TRACE(kind.name);
    OperationTab* tab = kind.find(*window);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(child<QGroupBox>(tab, "controlGroupBox")->title(), "Управление");
    EXPECT_EQ(child<QGroupBox>(tab, "statusGroupBox")->title(), "Статус");
    EXPECT_EQ(child<QGroupBox>(tab, "progressGroupBox")->title(), "Прогресс");
    EXPECT_EQ(child<QPushButton>(tab, "runNowButton")->text(), "Запустить сейчас");
    EXPECT_TRUE(child<QPlainTextEdit>(tab, "statusPlainTextEdit")->isReadOnly());
    EXPECT_FALSE(moving(child<QProgressBar>(tab, "progressProgressBar")));
    EXPECT_EQ(child<QLabel>(tab, "lastRunLabel")->text(), "Последний запуск: Никогда");
    EXPECT_FALSE(tab->last_run().has_value());
  }
  window->_on_closing();
}

TEST_F(ExportTabsTest, TwoQuickClicksQueueTwoTasksStampedWithTheClickTime) {
  auto window = shown_window();
  for (const ExportTab& kind : kExportTabs) {
    SCOPED_TRACE(kind.name);
    OperationTab* tab = kind.find(*window);
    // Without the held worker the first task could finish before the length is read, and the count
    // of 2 would depend on timing.
    std::promise<void> gate = block_queue();
    test::FixedLocalClock clock(2025, 3, 1, 8, 5, 9);
    QTest::mouseClick(child<QPushButton>(tab, "runNowButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(tab, "runNowButton"), Qt::LeftButton);

    EXPECT_EQ(queue_->get_queue_length(), 2u) << "both wait behind the running task";
    EXPECT_EQ(child<QPlainTextEdit>(tab, "statusPlainTextEdit")->toPlainText(),
              "[2025-03-01 08:05:09] Задача поставлена в очередь\n"
              "[2025-03-01 08:05:09] Задача поставлена в очередь\n");
    EXPECT_EQ(child<QLabel>(tab, "lastRunLabel")->text(), "Последний запуск:: 2025-03-01 08:05:09");
    // The tab's own value must agree with the label, and both hold the time of the click, as
    // neither task has started.
    EXPECT_EQ(tab->last_run(), test::local_time(2025, 3, 1, 8, 5, 9));
    // The tick comes while the gate is still closed, so a refresh must not take the waiting tasks
    // for finished ones.
    window->_schedule_gui_updates();
    EXPECT_TRUE(moving(child<QProgressBar>(tab, "progressProgressBar")))
        << "the tasks have not run yet";
    gate.set_value();
    // Both tasks must be gone before the next tab's turn, because the two share one queue and
    // leftovers would add to its length.
    ASSERT_TRUE(queue_->wait_idle(30s));
  }
  window->_on_closing();
}

TEST_F(ExportTabsTest, TheBarRunsUntilTheLastQueuedTaskHasFinished) {
  auto window = shown_window();
  for (const ExportTab& kind : kExportTabs) {
    SCOPED_TRACE(kind.name);
    // A new capture for each tab, so the counts below start from zero: 1 after the first click, 2
    // after the second.
    test::LogCapture log;
    OperationTab* tab = kind.find(*window);
    auto* bar = child<QProgressBar>(tab, "progressProgressBar");
    auto* run_now = child<QPushButton>(tab, "runNowButton");

    QTest::mouseClick(run_now, Qt::LeftButton);
    ASSERT_TRUE(queue_->wait_idle(30s));
    // The task is already over here, but no refresh has been made since the click that set the bar
    // moving.
    EXPECT_TRUE(moving(bar)) << "the bar changes only on a refresh tick";
    EXPECT_EQ(log.count_containing(kind.failure_line), 1) << "the task ran";

    // A second click while the first task has finished: the bar follows the second.
    std::promise<void> gate = block_queue();
    // The first run has ended but no tick has reported it yet. The next tick meets one finished
    // run and one waiting task together, and must not stop the bar for the first.
    QTest::mouseClick(run_now, Qt::LeftButton);
    window->_schedule_gui_updates();
    EXPECT_TRUE(moving(bar));

    gate.set_value();
    ASSERT_TRUE(queue_->wait_idle(30s));
    // Only now is nothing left to run, so this tick is the one that puts the bar to rest.
    window->_schedule_gui_updates();
    EXPECT_FALSE(moving(bar));
    EXPECT_EQ(log.count_containing(kind.failure_line), 2);
  }
  window->_on_closing();
}

// A run's end reaches its tab whoever queued it: the tab's click or the
// scheduler. A failure stays in the status line until that kind succeeds.
TEST_F(ExportTabsTest, AFinishedRunShowsItsOutcomeInItsTabTheStatusLineAndTheJournal) {
  auto window = shown_window();
  auto* status_line = window->findChild<QLabel*>("statusLabel");
  OperationTab* tab = window->findChild<ExportMailerTab*>();
  test::FixedLocalClock clock(2025, 3, 1, 8, 5, 9);
  QTest::mouseClick(child<QPushButton>(tab, "runNowButton"), Qt::LeftButton);
  ASSERT_TRUE(queue_->wait_idle(30s));
  // The worker has only finished the task; this call carries its outcome to the pane, the label
  // and the status line.
  window->_schedule_gui_updates();

  Json journal = *journal_->recent(10);
  // Exactly one click was made, so exactly one run may be recorded, with "run now" as the one who
  // started it.
  ASSERT_EQ(journal["task_runs"].size(), 1u);
  Json run = journal["task_runs"][0];
  EXPECT_EQ(run["kind"], "ExportMailer");
  EXPECT_EQ(run["started_by"], "run now");
  EXPECT_EQ(run["outcome"], "failed");
  ASSERT_TRUE(run["reason"].is_string());
  std::string reason = run["reason"];
  // The general text alone would not help the operator, so the journal must hold something more
  // specific.
  EXPECT_NE(reason, "ExportMailer process failed") << "the reason, not only that it failed";
  // The figures are there for a failed run too, as zeros. An ordered_json object also compares the
  // order of its keys, so the order here matters.
  EXPECT_EQ(run["figures"],
            Json::parse(R"({"files_written": 0, "rows_written": 0, "mails_sent": 0})"));
  QString pane = child<QPlainTextEdit>(tab, "statusPlainTextEdit")->toPlainText();
  // Only the end is compared, because the click has already put its own queueing line into the
  // pane.
  EXPECT_TRUE(pane.endsWith(
      QString::fromStdString("[2025-03-01 08:05:09] Задача завершилась с ошибкой: " + reason +
                             " (файлов: 0, строк: 0, писем отправлено: 0)\n")))
      << pane.toStdString();
  EXPECT_EQ(child<QLabel>(tab, "lastRunLabel")->text(),
            "Последний запуск: 2025-03-01 08:05:09 — ошибка");
  EXPECT_TRUE(status_line->text().endsWith(" | Сбой: ExportMailer 2025-03-01 08:05:09"))
      << status_line->text().toStdString();

  // The same kind queued by the scheduler, this time succeeding.
  auto scheduled = create_custom_task("ExportMailer", [] { return Json("done"); });
  // This task does not come from the tab's button, so the tab can only learn of it by its kind,
  // "ExportMailer".
  scheduled->set_started_by("scheduled 09:00");
  queue_->enqueue(scheduled);
  ASSERT_TRUE(queue_->wait_idle(30s));
  window->_schedule_gui_updates();
  // The clock has not moved, so the label keeps the same time and only the word after the dash
  // changes.
  EXPECT_EQ(child<QLabel>(tab, "lastRunLabel")->text(),
            "Последний запуск: 2025-03-01 08:05:09 — успешно");
  // This task sets no figures, so the line must end right after "успешно", with no brackets.
  EXPECT_TRUE(child<QPlainTextEdit>(tab, "statusPlainTextEdit")
                  ->toPlainText()
                  .endsWith("Задача выполнена успешно\n"));
  EXPECT_FALSE(status_line->text().contains("Сбой")) << status_line->text().toStdString();
  // recent(1) returns the newest run, which is the scheduled one and not the earlier click.
  EXPECT_EQ((*journal_->recent(1))["task_runs"][0]["started_by"], "scheduled 09:00");
  window->_on_closing();
}

// Hours that passed while the program was stopped reach each export tab,
// its last-run label and the status line as missed runs.
TEST_F(ExportTabsTest, AnHourMissedWhileStoppedShowsInTheTabsAndTheStatusLine) {
  test::FixedLocalClock clock(2025, 3, 5, 8, 40, 0);
  // The last sign of life is 07:58 and the clock stands at 08:40. One full hour lies between them,
  // 08:00, so each export has one missed run.
  ASSERT_TRUE(Heartbeat("journal.db.heartbeat").write(test::local_time(2025, 3, 5, 7, 58)));
  ServiceSources sources = own_services();
  // The window gets the scheduler through this function. It returns a reference, so the fixture's
  // scheduler_ member keeps the object alive.
  sources.scheduler = [this]() -> Scheduler& {
    SchedulerParts parts;
    parts.settings = std::make_shared<Config>("scheduler.ini");
    parts.logger = manager().get_scheduler_logger();
    // The tasks have no body, as a missed run is only recorded and neither task is expected to be
    // executed.
    parts.make_export_mailer_task = [] { return create_custom_task("ExportMailer", {}); };
    parts.make_price_export_task = [] { return create_custom_task("PriceExport", {}); };
    scheduler_ = std::make_unique<Scheduler>(*queue_, std::move(parts));
    return *scheduler_;
  };
  auto window = make_window(std::move(sources));
  // The scheduler's first cycle runs on its own thread.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits for two journal records, one for each export. After 20 seconds the loop gives up, so a
  // scheduler that writes nothing leads to failed checks below and not to an endless wait.
  while ((*journal_->recent(10))["task_runs"].size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Refreshing before both records exist could leave one of the tabs without its line.
  window->_schedule_gui_updates();
  for (const ExportTab& kind : kExportTabs) {
    SCOPED_TRACE(kind.name);
    OperationTab* tab = kind.find(*window);
    QString pane = child<QPlainTextEdit>(tab, "statusPlainTextEdit")->toPlainText();
    EXPECT_TRUE(
        pane.endsWith("[2025-03-05 08:40:00] Запуск по расписанию пропущен: the program "
                      "was not running at 08:00\n"))
        << pane.toStdString();
    // The label shows the hour that was missed, 08:00, while the pane's line is stamped with the
    // current time, 08:40.
    EXPECT_EQ(child<QLabel>(tab, "lastRunLabel")->text(),
              "Последний запуск: 2025-03-05 08:00:00 — пропущено");
  }
  QString status_line = window->findChild<QLabel*>("statusLabel")->text();
  for (const char* failing :
       {" | Сбой: ExportMailer 2025-03-05 08:00:00", " | Сбой: PriceExport 2025-03-05 08:00:00"}) {
    // Checked with contains and not endsWith, since two entries stand in the same status line and
    // only one of them can be last.
    EXPECT_TRUE(status_line.contains(failing)) << status_line.toStdString();
  }
  EXPECT_TRUE(queue_->get_status()["queue_length"] == 0) << "nothing is run late";
  window->_on_closing();
}

// An export mailer run whose mails the server could not take for now.
class MailsKeptTask : public Task {
 public:
  // The name is the kind by which the outcome finds the export mailer's tab.
  MailsKeptTask() : Task("ExportMailer") {}
  // Returns no error although no mail was sent: the test shows that such a run is recorded as
  // "waiting", neither as a success nor as a failure.
  Result<void> execute() override {
    set_figures(
        Json{{"files_written", 2}, {"rows_written", 3}, {"mails_sent", 0}, {"mails_waiting", 2}});
    set_result("waiting to be sent again (attempt 2 of 5): Failed to connect");
    return {};
  }
};

TEST_F(ExportTabsTest, ARunWhoseMailsWaitSaysSoInItsTabTheStatusLineAndTheJournal) {
  auto window = shown_window();
  auto* status_line = window->findChild<QLabel*>("statusLabel");
  OperationTab* tab = window->findChild<ExportMailerTab*>();
  test::FixedLocalClock clock(2025, 3, 1, 8, 0, 4);
  // Queued without a click, so the time in the label can only come from the run itself.
  queue_->enqueue(std::make_shared<MailsKeptTask>());
  ASSERT_TRUE(queue_->wait_idle(30s));
  window->_schedule_gui_updates();

  Json run = (*journal_->recent(1))["task_runs"][0];
  EXPECT_EQ(run["outcome"], "waiting");
  EXPECT_EQ(run["reason"], "waiting to be sent again (attempt 2 of 5): Failed to connect");
  // The fourth figure, mails_waiting, appears in the brackets after the three that other mailer
  // runs show.
  EXPECT_TRUE(child<QPlainTextEdit>(tab, "statusPlainTextEdit")
                  ->toPlainText()
                  .endsWith("Письмо не отправлено, будет отправлено повторно: waiting to be sent "
                            "again (attempt 2 of 5): Failed to connect (файлов: 2, строк: 3, "
                            "писем отправлено: 0, писем ждёт повторной отправки: 2)\n"))
      << child<QPlainTextEdit>(tab, "statusPlainTextEdit")->toPlainText().toStdString();
  EXPECT_EQ(child<QLabel>(tab, "lastRunLabel")->text(),
            "Последний запуск: 2025-03-01 08:00:04 — письмо ждёт повторной отправки");
  // Waiting mails have their own mark in the status line, and the failure mark must be absent.
  EXPECT_TRUE(status_line->text().endsWith(" | Ждёт отправки: ExportMailer 2025-03-01 08:00:04"))
      << status_line->text().toStdString();
  EXPECT_FALSE(status_line->text().contains("Сбой")) << "waiting is no failure";
  window->_on_closing();
}

// The queue refuses only a task it cannot take (here: none at all); a factory
// that raises stands for any error of the handler.
TEST_F(ExportTabsTest, ARefusedOrFailedQueueingShowsTheBoxAndChangesNothing) {
  struct Case {
    const char* name;
    OperationTab::TaskFactory make_task;
    QString box;
  };
  const Case cases[] = {
      {"refused", [] { return std::shared_ptr<Task>(); }, "Ошибка запуска ExportMailer"},
      {"raised",
       []() -> std::shared_ptr<Task> { throw std::runtime_error("no memory for the task"); },
       "Ошибка запуска ExportMailer: no memory for the task"},
  };
  auto window = shown_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The boxes of the case before are dropped, so the size of 1 below counts this case alone.
    dialogs->boxes.clear();
    // The tab is built here with the failing factory in place of a real one. The last argument
    // selects the text that opens the box; a raised error adds a colon and its message, a refusal
    // adds nothing.
    OperationTab tab(*window, nullptr, c.make_task, "error_running_export_mailer");
    tab.show();
    QTest::mouseClick(child<QPushButton>(&tab, "runNowButton"), Qt::LeftButton);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "error");
    EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
    EXPECT_EQ(dialogs->boxes[0].text, c.box);
    // Each sign of a queued run must be missing: no moving bar, no run time and no line in the
    // pane.
    EXPECT_FALSE(moving(child<QProgressBar>(&tab, "progressProgressBar")));
    EXPECT_EQ(child<QLabel>(&tab, "lastRunLabel")->text(), "Последний запуск: Никогда");
    EXPECT_FALSE(tab.last_run().has_value());
    EXPECT_TRUE(child<QPlainTextEdit>(&tab, "statusPlainTextEdit")->toPlainText().isEmpty());
  }
  // Comes from the "refused" case, where the factory's empty pointer got as far as the queue.
  EXPECT_TRUE(log_file.contains("ERROR", "[QUEUE] Failed to enqueue task None: no task given"));
  window->_on_closing();
}

TEST_F(ExportTabsTest, DeeperLoggingStartsFromTheSetting) {
  struct Case {
    const char* line;
    bool checked;
  };
  // Besides 1 and 0, "yes" counts as on. An unknown word such as "maybe" and a missing line both
  // count as off.
  for (const Case& c : {Case{"deeper_logging = 1\n", true}, Case{"deeper_logging = yes\n", true},
                        Case{"deeper_logging = 0\n", false},
                        Case{"deeper_logging = maybe\n", false}, Case{"", false}}) {
    SCOPED_TRACE(c.line);
    // The file is replaced before the window is made, because the test looks at the box's starting
    // state.
    test::write_file("settings.ini", std::string("[settings]\nauto_start_server = 0\n") + c.line);
    auto window = shown_window();
    auto* tab = window->findChild<PriceExportTab*>();
    EXPECT_EQ(child<QCheckBox>(tab, "deeperLoggingCheckBox")->isChecked(), c.checked);
    EXPECT_EQ(child<QCheckBox>(tab, "deeperLoggingCheckBox")->text(),
              "Включить расширенное логирование");
    // Each case closes its window before the next one is made over the same fixture.
    window->_on_closing();
  }
}

TEST_F(ExportTabsTest, ClickingDeeperLoggingWritesTheSettingAtOnce) {
  auto window = shown_window();
  auto* tab = window->findChild<PriceExportTab*>();
  auto* box = child<QCheckBox>(tab, "deeperLoggingCheckBox");
  auto* pane = child<QPlainTextEdit>(tab, "statusPlainTextEdit");
  test::FixedLocalClock clock(2025, 3, 1, 9, 0, 0);

  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(box->isChecked());
  // A new Config object reads the file again, so this sees what is on disk and not a value kept in
  // memory.
  EXPECT_TRUE(Config("settings.ini").get_bool("deeper_logging")) << "stored in settings.ini";
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(box->isChecked());
  // Switching off stores an explicit "0" and does not remove the entry.
  EXPECT_EQ(Config("settings.ini").get("deeper_logging"), "0");
  EXPECT_EQ(pane->toPlainText(),
            "[2025-03-01 09:00:00] Deeper logging setting updated to: Enabled\n"
            "[2025-03-01 09:00:00] Deeper logging setting updated to: Disabled\n");
  EXPECT_TRUE(dialogs->boxes.empty());
  window->_on_closing();
}

TEST_F(ExportTabsTest, SettingDeeperLoggingFromTheWindowWritesNothing) {
  auto window = shown_window();
  auto* tab = window->findChild<PriceExportTab*>();
  // The whole text is kept, so any changed byte in the file would show, not only the one setting.
  const std::string before = test::read_file("settings.ini");

  // This sets the box from code, without a click, and so must neither save nor add a line to the
  // pane.
  window->set_price_export_deeper_logging(true);
  EXPECT_TRUE(child<QCheckBox>(tab, "deeperLoggingCheckBox")->isChecked());
  EXPECT_EQ(test::read_file("settings.ini"), before);
  EXPECT_TRUE(child<QPlainTextEdit>(tab, "statusPlainTextEdit")->toPlainText().isEmpty());
  window->_on_closing();
}

TEST_F(ExportTabsTest, AFailedSettingsWriteShowsItsBoxAndKeepsTheNewTick) {
  auto window = shown_window();
  auto* tab = window->findChild<PriceExportTab*>();
  auto* box = child<QCheckBox>(tab, "deeperLoggingCheckBox");
  // A folder in the file's place cannot be replaced by the new settings file.
  std::filesystem::remove("settings.ini");
  // The file has to go first, as a directory cannot be created under a name that a regular file
  // holds.
  std::filesystem::create_directory("settings.ini");

  QTest::mouseClick(box, Qt::LeftButton);
  // The failed write does not undo the click: the box stays ticked although nothing was stored.
  EXPECT_TRUE(box->isChecked());
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].kind, "error");
  EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
  EXPECT_TRUE(dialogs->boxes[0].text.startsWith("Error saving deeper logging setting: "))
      << dialogs->boxes[0].text.toStdString();
  // A longer text than the prefix means that a reason follows it; its wording depends on the
  // system and is not compared.
  EXPECT_GT(dialogs->boxes[0].text.size(), QString("Error saving deeper logging setting: ").size());
  // The pane reports only changes that were saved, so it stays empty here.
  EXPECT_TRUE(child<QPlainTextEdit>(tab, "statusPlainTextEdit")->toPlainText().isEmpty());
  window->_on_closing();
}

}  // namespace
}  // namespace veltrin
