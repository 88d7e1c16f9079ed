/*
 * Drives the main window against real queue, server and scheduler objects and checks what the user
 * and the files in the working folder would show: start-up order, refresh ticks, shutdown, help
 * boxes, icon lookup and tooltips. Most tests write settings first, build a window, change a
 * service directly, call `_schedule_gui_updates()` as a hand-made tick, then compare labels and
 * pane text. Settings have to be on disk before the window is built, because construction reads
 * them. `_on_closing()` stops the work and frees the folder lock, so a test that opens several
 * windows closes one before the next. Expected texts are compared literally, which is why the
 * clock is frozen wherever a time appears in them.
 */
#include "app/veltrin_gui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimerEvent>
#include <functional>
#include <future>
#include <optional>

#include "app/tooltip.h"
#include "app/veltrin_tab.h"
#include "features/veltrin_logic.h"
#include "gui/translations.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "util/instance_lock.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

class VeltrinGUITest : public WindowTest {
 protected:
  // Writes the file the window reads while it is constructed, so a call after the window exists
  // comes too late for its start-up. `lines` has to bring its own line ends, since only the
  // section header is added here.
  static void use_settings(const std::string& lines) {
    test::write_file("settings.ini", "[settings]\n" + lines);
  }
  // Looks the label up by object name, so renaming the widget makes this return null. Callers
  // dereference the result directly.
  static QLabel* status_line(VeltrinGUI& window) {
    return window.findChild<QLabel*>("statusLabel");
  }
  static QPlainTextEdit* status_pane(VeltrinGUI& window) {
    return window.findChild<QPlainTextEdit*>("serverStatusPlainTextEdit");
  }
};

// Pane text for a queue that has not yet taken a task. It is compared as a whole, so key order,
// quotes and the capital in True count, and `queue_length` appears twice: once at the top and once
// inside the statistics.
constexpr const char* kIdleQueue =
    "{'worker_running': True, 'queue_length': 0, 'current_task': None, 'statistics': "
    "{'total_enqueued': 0, 'total_completed': 0, 'total_failed': 0, 'queue_length': 0}}";

TEST_F(VeltrinGUITest, StartUpCreatesSettingsAndLogAndStartsTheQueue) {
  VeltrinGUI window(own_services());
  EXPECT_EQ(window.windowTitle(), "Veltrin v3.0");
  EXPECT_EQ(window.size(), QSize(800, 600));
  EXPECT_EQ(window.minimumSize(), QSize(700, 500));
  EXPECT_TRUE(std::filesystem::exists("settings.ini"));
  EXPECT_TRUE(window.auto_start_server());
  EXPECT_TRUE(queue_->is_running());
  EXPECT_TRUE(log_file.contains("INFO", "[QUEUE] Task queue initialized"));
  EXPECT_TRUE(log_file.contains("INFO", "[QUEUE] Task queue worker started"));
  // Compares addresses, not values: a window working on its own copy of equal settings would fail
  // here.
  EXPECT_EQ(&window.config(), config_.get()) << "the window's settings are the reloaded ones";
  window._on_closing();
}

TEST_F(VeltrinGUITest, TheSevenTabCaptionsFitTheWindowAtItsStartingWidth) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "under Wine this test measures the captions about 1.6 times wider than the "
                    "program shows them there (docs/screenshots/windows.png): to be checked on "
                    "Windows itself";
  }
  auto window = make_window();
  window->show();
  auto* notebook = window->findChild<QTabWidget*>("notebookTabWidget");
  ASSERT_NE(notebook, nullptr);
  QTabBar* bar = notebook->tabBar();
  ASSERT_EQ(bar->count(), 7);
  for (int i = 0; i < bar->count(); ++i) {
    SCOPED_TRACE(bar->tabText(i).toStdString());
    // Two separate conditions: the tab has to lie inside the bar, and the next check asks that it
    // is at least as wide as its text, so a bar that fits by shortening captions fails too.
    EXPECT_LE(bar->tabRect(i).right(), bar->width()) << "a caption behind scroll arrows";
    EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
  }
  window->_on_closing();
}

TEST_F(VeltrinGUITest, AutoStartFlagFollowsTheSettingReadAsAnInteger) {
  struct Case {
    const char* value;
    bool expected;
  };
  // Of the integers only 1 turns the flag on: 0, 2 and -1 all give false. Text that is no integer,
  // here "yes" and the empty value, gives true, the same result as in the start-up test, which
  // writes no setting itself.
  for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"2", false}, Case{"-1", false},
                        Case{"yes", true}, Case{"", true}}) {
    SCOPED_TRACE(c.value);
    test::write_file("settings.ini",
                     std::string("[settings]\nauto_start_server = ") + c.value + "\n");
    VeltrinGUI window(own_services());
    EXPECT_EQ(window.auto_start_server(), c.expected);
  }
  // The windows of the loop went out of scope without `_on_closing()`, so the test stops the queue
  // itself.
  ASSERT_TRUE(queue_->stop().ok());
}

// Calls `seen` at every paint of a widget of `window`.
class PaintWitness : public QObject {
 public:
  PaintWitness(QWidget& window, std::function<void()> seen)
      : window_(window), seen_(std::move(seen)) {
    // A filter on the application object sees events before their receivers do, so `seen_` runs
    // before the paint is handled. The witness keeps a reference to the window and therefore has
    // to be destroyed first, as happens when it is declared after it.
    qApp->installEventFilter(this);
  }
  ~PaintWitness() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The application also delivers events to objects that are not widgets, so the type check has
    // to come before the cast. `window()` gives the top-level ancestor, which makes a paint of a
    // child widget count as well.
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == &window_)
      seen_();
    // Returning false passes the event on; true would swallow it and the window would not paint.
    return false;
  }

 private:
  QWidget& window_;
  std::function<void()> seen_;
};

TEST_F(VeltrinGUITest, StartedAfterTheFirstPaintTheWindowPaintsBeforeAnyServiceStarts) {
  use_settings("auto_start_server = 1\n");
  VeltrinGUI window(own_services(), std::make_unique<RecordingDialogs>(),
                    StartUp::after_first_paint);
  auto* notebook = window.findChild<QTabWidget*>("notebookTabWidget");
  ASSERT_NE(notebook, nullptr);
  ASSERT_EQ(notebook->count(), 7) << "every caption is there for the first paint";
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(notebook->tabText(i).isEmpty());
  EXPECT_EQ(window.findChild<SettingsTab*>(), nullptr) << "the other tabs come after it";
  EXPECT_FALSE(queue_->is_running());
  EXPECT_FALSE(server_->is_running());
  EXPECT_TRUE(std::filesystem::exists("settings.ini")) << "the settings are read before it";

  // The optional keeps "never painted" apart from "painted while the queue was stopped". The
  // callback fills it once, so later paints, when the queue may already run, do not overwrite the
  // first answer.
  std::optional<bool> queue_ran_at_first_paint;
  PaintWitness witness(window, [&] {
    if (!queue_ran_at_first_paint) queue_ran_at_first_paint = queue_->is_running();
  });
  window.show_and_finish_start_up();
  ASSERT_TRUE(queue_ran_at_first_paint.has_value()) << "the window painted";
  EXPECT_FALSE(*queue_ran_at_first_paint);
  EXPECT_TRUE(queue_->is_running());
  EXPECT_TRUE(server_->is_running());
  ASSERT_NE(window.findChild<SettingsTab*>(), nullptr);
  EXPECT_EQ(notebook->indexOf(window.findChild<SettingsTab*>()), 5);
  EXPECT_EQ(notebook->indexOf(window.findChild<LogsTab*>()), 6);
  EXPECT_EQ(notebook->currentIndex(), 0);
  EXPECT_TRUE(status_line(window)->text().startsWith("Queue: 0 tasks")) << "the first tick ran";
  // A second call on a window that has finished starting must not start the worker again, which
  // the log count below checks.
  window.show_and_finish_start_up();
  EXPECT_EQ(log_file.count_containing("Task queue worker started"), 1) << "started once";
  window._on_closing();
  EXPECT_FALSE(queue_->is_running());
}

TEST_F(VeltrinGUITest, TheServerGetsTheIPManagerThenStartsAsConfiguredAndStopsAtClose) {
  for (const char* value : {"0", "1"}) {
    SCOPED_TRACE(value);
    test::write_file("settings.ini",
                     std::string("[settings]\nauto_start_server = ") + value + "\n");
    // Drops the server of the previous pass so that the second value does not inherit its state.
    // The test uses `server_` again right after the window is built, so it relies on a new one
    // being put there.
    server_.reset();
    VeltrinGUI window(own_services());
    EXPECT_EQ(server_->is_running(), value == std::string("1"));
    window._on_closing();
    EXPECT_FALSE(server_->is_running());
  }
  std::vector<std::string> http = log_file.messages();
  // The serving thread's own line may come before or after the start line.
  std::erase_if(http, [](const std::string& line) {
    return line.rfind("[HTTP]", 0) != 0 || line.rfind("[HTTP] Server listening", 0) == 0;
  });
  // The first two lines come from the pass with "0", where the server never started and stopping
  // it only reports that. The last three come from the pass with "1". The order also shows that
  // the IP manager is set before the server starts.
  EXPECT_THAT(http, ::testing::ElementsAre(
                        "[HTTP] IP manager set in HTTP server", "[HTTP] Server is not running",
                        "[HTTP] IP manager set in HTTP server",
                        ::testing::StartsWith("[HTTP] Veltrin HTTP server started on port "),
                        "[HTTP] HTTP server stopped"));
  // The line filtered out above because its place varies is still required to be there.
  EXPECT_TRUE(log_file.contains_prefix("INFO", "[HTTP] Server listening on port "));
  EXPECT_TRUE(std::filesystem::exists("ip_access.json"));
}

TEST_F(VeltrinGUITest, ClosingTwiceShutsDownOnce) {
  VeltrinGUI window(own_services());
  window.show();
  window._on_closing();
  // By now the shutdown has run, so this close and the direct call after it have to find it done.
  // A repeated stop would show as a second "worker stopped" line in the log.
  window.close();
  window._on_closing();
  EXPECT_TRUE(window.is_closing());
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(queue_->is_running());
  EXPECT_EQ(log_file.count_containing("Task queue worker stopped"), 1);
}

TEST_F(VeltrinGUITest, ExitMenuEntryRunsTheShutdown) {
  VeltrinGUI window(own_services());
  QAction* exit_action = window.findChild<QAction*>("exitAction");
  ASSERT_NE(exit_action, nullptr);
  EXPECT_EQ(exit_action->text(), "Выход");
  exit_action->trigger();
  EXPECT_TRUE(window.is_closing());
  EXPECT_FALSE(queue_->is_running());
}

TEST_F(VeltrinGUITest, MalformedSettingsEndStartUpWithTheParsersMessage) {
  test::write_file("settings.ini", "port = 25\n[settings]\n");
  try {
    VeltrinGUI window(own_services());
    FAIL() << "start-up went on";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("settings.ini: line 1"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(test::read_file("settings.ini"), "port = 25\n[settings]\n") << "never rewritten";
}

TEST_F(VeltrinGUITest, ASecondCopyInTheSameFolderDoesNotStart) {
  VeltrinGUI first(own_services());
  // Built outside the try block, so the exception caught below can come only from constructing the
  // window. Both copies live in one process, which is why the message has to name this process's
  // own pid.
  ServiceSources second_sources = own_services();
  try {
    VeltrinGUI second(second_sources);
    FAIL() << "the second copy started";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "Veltrin is already running in this folder (pid " +
                                             std::to_string(QCoreApplication::applicationPid()) +
                                             ")");
  }
  first._on_closing();
}

// The service the window took over from starts again while the closed
// window is still being torn down: the folder is free once the work stopped,
// and the hand-back is called then, once.
TEST_F(VeltrinGUITest, OnceItsWorkHasStoppedTheWindowLetsGoOfTheFolderAndSaysSo) {
  VeltrinGUI window(own_services());
  int told = 0;
  window.set_after_services_stopped([&told] {
    ++told;
    // The lock is tried from inside the callback because the order matters: the folder has to be
    // free at the moment of the call, not merely once `_on_closing()` has returned.
    files::InstanceLock next_copy;
    EXPECT_TRUE(next_copy.try_lock("veltrin.lock")) << "the folder is still held";
  });
  files::InstanceLock meanwhile;
  EXPECT_FALSE(meanwhile.try_lock("veltrin.lock")) << "held while the window works";
  window._on_closing();
  window._on_closing();
  EXPECT_EQ(told, 1);
}

TEST_F(VeltrinGUITest, ClosingWhileATaskRunsWaitsBoundedAndLeavesTheTaskRunning) {
  VeltrinGUI window(own_services());
  std::promise<void> gate;
  auto task = std::make_shared<BlockingTask>(gate.get_future().share());
  queue_->enqueue(task);
  // Without this wait, closing could come before the worker has taken the task, and there would be
  // nothing for it to wait for.
  ASSERT_TRUE(task->started_within(10s));
  auto asked = std::chrono::steady_clock::now();
  window._on_closing();
  // Only the lower limit is measured. The upper one shows in the call returning at all: the gate
  // opens after it, so a shutdown that waited for the task would hang here.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kStopWait) << "it waited for the worker";
  EXPECT_EQ(task->status(), TaskStatus::RUNNING) << "but not for the task";
  EXPECT_TRUE(window.is_closing());
  // Opened last, so that the task was blocked during all the checks above and its thread can now
  // finish.
  gate.set_value();
}

TEST_F(VeltrinGUITest, RefreshShowsQueueAndClockAndStopsOnceClosing) {
  VeltrinGUI window(own_services());
  auto* status_label = window.findChild<QLabel*>("statusLabel");
  auto* time_label = window.findChild<QLabel*>("timeLabel");
  auto* refresh_timer = window.findChild<QTimer*>("refreshTimer");
  ASSERT_NE(status_label, nullptr);
  ASSERT_NE(refresh_timer, nullptr);
  EXPECT_TRUE(status_label->text().startsWith("Queue: 0 tasks"));

  test::FixedLocalClock fixed(2025, 3, 1, 8, 0, 0);
  window._schedule_gui_updates();
  EXPECT_EQ(time_label->text(), "2025-03-01 08:00:00");
  EXPECT_TRUE(refresh_timer->isActive()) << "the next tick is armed";

  window._on_closing();
  // Marker texts: a refresh that still ran would replace them with the time and the queue line.
  time_label->setText("frozen");
  status_label->setText("frozen");
  // The timer is stopped by hand so that, if it is active afterwards, only the call below can have
  // armed it again.
  refresh_timer->stop();
  window._schedule_gui_updates();  // the tick that was pending when closing began
  EXPECT_EQ(time_label->text(), "frozen");
  EXPECT_EQ(status_label->text(), "frozen");
  EXPECT_FALSE(refresh_timer->isActive()) << "no tick is armed once closing";
}

TEST_F(VeltrinGUITest, WithoutASchedulerThePaneShowsServerAndQueueAndNoneForTheScheduler) {
  use_settings("auto_start_server = 0\n");
  auto window = make_window();
  EXPECT_EQ(status_line(*window)->text(), "Queue: 0 tasks | Scheduler: Stopped | Server: Stopped");
  EXPECT_EQ(status_pane(*window)->toPlainText(),
            QString("Server Status: Stopped\n\nQueue Status:\n") + kIdleQueue +
                "\n\nScheduler Status:\nNone");
  window->_on_closing();
}

TEST_F(VeltrinGUITest, TheTickCountsWaitingTasksOnlyAndDoesNotWaitForTheRunningOne) {
  auto window = make_window();
  std::promise<void> gate;
  // One shared future lets all three tasks wait on the same gate, so a single `set_value()`
  // releases them together.
  std::shared_future<void> opened = gate.get_future().share();
  std::vector<std::shared_ptr<BlockingTask>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(std::make_shared<BlockingTask>(opened));
    queue_->enqueue(tasks.back());
  }
  // Once the first task runs, the other two are waiting. Three enqueued less the one running gives
  // the "Queue: 2 tasks" expected below, with the running one shown as `current_task`.
  ASSERT_TRUE(tasks[0]->started_within(10s));

  window->_schedule_gui_updates();  // returns while the first task still runs
  EXPECT_EQ(status_line(*window)->text(), "Queue: 2 tasks | Scheduler: Stopped | Server: Running");
  QString pane = status_pane(*window)->toPlainText();
  EXPECT_TRUE(pane.contains("'queue_length': 2, 'current_task': {'name': 'Blocking'"))
      << pane.toStdString();
  EXPECT_TRUE(pane.contains("'status': 'running'")) << pane.toStdString();
  EXPECT_EQ(tasks[0]->status(), TaskStatus::RUNNING);

  gate.set_value();
  ASSERT_TRUE(queue_->wait_idle(10s));
  window->_schedule_gui_updates();
  EXPECT_TRUE(status_line(*window)->text().startsWith("Queue: 0 tasks")) << "none left waiting";
  window->_on_closing();
}

TEST_F(VeltrinGUITest, TheSchedulerPartFollowsTheSchedulerState) {
  use_settings("auto_start_server = 0\n");
  // Fixed before the window is built, because the expected pane text contains a computed time. At
  // 09:30 the hour 8 has passed, so the next of 8, 12, 15, 18 and 20 is 12:00 on the same day.
  test::FixedLocalClock fixed(2025, 3, 1, 9, 30, 0);
  auto window = make_window(own_services_with_scheduler());
  EXPECT_EQ(status_line(*window)->text(), "Queue: 0 tasks | Scheduler: Running | Server: Stopped");
  EXPECT_EQ(status_pane(*window)->toPlainText(),
            QString("Server Status: Stopped\n\nQueue Status:\n") + kIdleQueue +
                "\n\nScheduler Status:\n"
                "{'running': True, 'schedule_hours': [8, 12, 15, 18, 20], "
                "'next_scheduled_time': '2025-03-01T12:00:00', 'thread_alive': True, "
                "'last_run_time': None, 'last_run_status': None, 'last_run_tasks': None, "
                "'current_config': {'schedule_hours': [8, 12, 15, 18, 20], "
                "'auto_update_sql': True, 'compress_attachments': False}}");

  scheduler_->stop();
  window->_schedule_gui_updates();
  EXPECT_EQ(status_line(*window)->text(), "Queue: 0 tasks | Scheduler: Stopped | Server: Stopped");
  EXPECT_TRUE(
      status_pane(*window)->toPlainText().contains("Scheduler Status:\n{'running': False, "));
  window->_on_closing();
}

TEST_F(VeltrinGUITest, ANoteVanishesAtTheNextTickWhileAnUnchangedTextKeepsTheSelection) {
  test::FixedLocalClock fixed(2025, 3, 1, 9, 30, 0);
  auto window = make_window();
  QPlainTextEdit* pane = status_pane(*window);
  const QString status = pane->toPlainText();
  ASSERT_TRUE(status.startsWith("Server Status: Running\n\nQueue Status:\n"))
      << status.toStdString();

  // Selects from position 7 to 20. "Server " takes seven characters, so the selection covers
  // "Status: Runni". Setting the pane's text anew would reset the cursor, so the selection
  // survives only if a tick leaves an unchanged text alone.
  QTextCursor selection(pane->document());
  selection.setPosition(7);
  selection.setPosition(20, QTextCursor::KeepAnchor);
  pane->setTextCursor(selection);
  window->_schedule_gui_updates();
  EXPECT_EQ(pane->textCursor().selectionStart(), 7);
  EXPECT_EQ(pane->textCursor().selectionEnd(), 20);

  // The note goes into the same pane and makes its text differ from the status, so the next tick
  // writes the status back over it.
  window->findChild<VeltrinTab*>()->_log_to_veltrin("a passing note");
  ASSERT_TRUE(pane->toPlainText().endsWith("[2025-03-01 09:30:00] a passing note\n"));
  window->_schedule_gui_updates();
  EXPECT_EQ(pane->toPlainText(), status);
  window->_on_closing();
}

TEST_F(VeltrinGUITest, ServerButtonsFollowAServerStartedAndStoppedFromOutside) {
  use_settings("auto_start_server = 0\n");
  auto window = make_window();
  auto* start = window->findChild<QPushButton*>("startServerButton");
  auto* stop = window->findChild<QPushButton*>("stopServerButton");
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  // The first pass stops a server that was not started and still expects success. The last pass
  // checks the way back, after the buttons have already switched once.
  for (bool running : {false, true, false}) {
    SCOPED_TRACE(running);
    ASSERT_TRUE(running ? server_->start() : server_->stop());
    window->_schedule_gui_updates();
    EXPECT_EQ(start->isEnabled(), !running);
    EXPECT_EQ(stop->isEnabled(), running);
    EXPECT_TRUE(
        status_line(*window)->text().endsWith(running ? "Server: Running" : "Server: Stopped"));
  }
  window->_on_closing();
}

// A hand-edited lone percent sign makes the scheduler's status raise.
TEST_F(VeltrinGUITest, AFailingTickShowsOneBoxEachTimeAndKeepsLineAndPane) {
  use_settings("auto_start_server = 0\n");
  test::FixedLocalClock fixed(2025, 3, 1, 9, 30, 0);
  auto window = make_window(own_services_with_scheduler());
  // Stopped before the line and the pane are saved, so both hold a state that later failing ticks
  // can be compared with.
  scheduler_->stop();
  window->_schedule_gui_updates();
  const QString line = status_line(*window)->text();
  const QString pane = status_pane(*window)->toPlainText();
  ASSERT_TRUE(dialogs->boxes.empty());

  test::write_file("scheduler.ini", "[settings]\nauto_update_sql = 50%\n");
  // Running a cycle makes the scheduler take in the edited file; writing the file alone would not
  // bring the new value into its status.
  scheduler_->run_cycle();
  // Gives the failing ticks something to hide: the saved line says "Server: Stopped", so a partial
  // refresh before the error would show up as "Running" in the comparison.
  ASSERT_TRUE(server_->start().ok());
  // The box count has to equal the tick count, so a repeated error is neither suppressed nor shown
  // twice within one tick.
  for (std::size_t ticks = 1; ticks <= 2; ++ticks) {
    window->_schedule_gui_updates();
    ASSERT_EQ(dialogs->boxes.size(), ticks);
    EXPECT_EQ(dialogs->boxes.back().kind, "error");
    EXPECT_EQ(dialogs->boxes.back().title, "Ошибка");
    EXPECT_TRUE(dialogs->boxes.back().text.startsWith("Ошибка обновления статуса: "))
        << dialogs->boxes.back().text.toStdString();
    EXPECT_EQ(status_line(*window)->text(), line);
    EXPECT_EQ(status_pane(*window)->toPlainText(), pane);
    EXPECT_TRUE(window->findChild<QTimer*>("refreshTimer")->isActive()) << "the cycle goes on";
  }

  test::write_file("scheduler.ini", "[settings]\nauto_update_sql = 1\n");
  // With the value readable again the next tick succeeds: the count stays at two, and the line
  // catches up with the server started earlier.
  scheduler_->run_cycle();
  window->_schedule_gui_updates();
  EXPECT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_TRUE(status_line(*window)->text().endsWith("Server: Running"));
  window->_on_closing();
}

TEST_F(VeltrinGUITest, HelpMenuShowsAboutAndTheHelpOfEachTab) {
  auto window = make_window();
  auto* help_menu = window->findChild<QMenu*>("helpMenu");
  ASSERT_NE(help_menu, nullptr);
  EXPECT_EQ(help_menu->title(), "Справка");
  EXPECT_FALSE(help_menu->isTearOffEnabled());
  EXPECT_FALSE(window->findChild<QMenu*>("fileMenu")->isTearOffEnabled());
  QList<QAction*> entries = help_menu->actions();
  ASSERT_EQ(entries.size(), 9);
  EXPECT_TRUE(entries[1]->isSeparator());

  struct Entry {
    int position;
    QString caption, title;
    std::string body_key;
  };
  // Positions are indexes into the menu's actions. Index 1 is missing because the separator takes
  // it, which leaves one "about" entry and seven help entries out of nine.
  const Entry expected[] = {
      {0, "О программе", "О программе Veltrin", "about_text"},
      {2, "Загрузчик тарифов", "Справка - Загрузчик тарифов", "help_veltrin"},
      {3, "Экспорт почты", "Справка - Экспорт почты", "help_export_mailer"},
      {4, "Экспорт цен", "Справка - Экспорт цен", "help_price_export"},
      {5, "Схема базы данных", "Справка - Схема базы данных", "help_database_schema"},
      {6, "Управление IP", "Справка - Управление IP", "help_ip_management"},
      {7, "Настройки", "Справка - Настройки", "help_settings"},
      {8, "Журналы", "Справка - Журналы", "help_logs"}};
  for (const Entry& entry : expected) {
    SCOPED_TRACE(entry.title.toStdString());
    EXPECT_EQ(entries[entry.position]->text(), entry.caption);
    // Emptied before each trigger so that the single box found afterwards belongs to this entry.
    dialogs->boxes.clear();
    entries[entry.position]->trigger();
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "information");
    EXPECT_EQ(dialogs->boxes[0].title, entry.title);
    EXPECT_EQ(dialogs->boxes[0].text, QString::fromStdString(get_text(entry.body_key)));
    // Needed beside the comparison above: if a text were empty on both sides, the two would still
    // be equal.
    EXPECT_FALSE(dialogs->boxes[0].text.isEmpty());
  }
  window->_on_closing();
}

// An image the test draws in one colour, written as an icon file.
void write_icon(const QString& path, Qt::GlobalColor colour) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(colour);
  // A fatal assertion returns from the function it stands in, so it needs a void function and ends
  // only this helper, not the calling test.
  ASSERT_TRUE(image.save(path, "ICO"));
}

QColor icon_colour(const QWidget& window) {
  // Samples the middle of the 16 by 16 image, which is enough because the icons are filled with
  // one colour.
  return window.windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8);
}

// The program's folder is shared by every test run of this binary, so the
// whole lookup is one test and the file it puts there goes with it.
TEST_F(VeltrinGUITest, TheIconComesFromTheWorkingFolderThenTheProgramsFolder) {
  use_settings("auto_start_server = 0\n");
  const QString beside_program = QApplication::applicationDirPath() + "/logo.ico";
  ASSERT_FALSE(QFileInfo::exists(beside_program)) << "a stray icon beside the test program";
  // The destructor removes the file even when a fatal assertion leaves the test early. It is set
  // up only after the check above, so an icon that was already there is not deleted.
  struct RemoveAfter {
    QString path;
    ~RemoveAfter() { QFile::remove(path); }
  } remove_after{beside_program};

  // Closes each window before handing it back, because an open one holds the folder and the next
  // could not start. The icon can still be read from a closed window.
  auto opened = [this] {
    auto window = make_window();
    window->_on_closing();
    return window;
  };
  {
    auto window = opened();
    EXPECT_TRUE(window->windowIcon().isNull()) << "no candidate: the default icon";
    EXPECT_TRUE(dialogs->boxes.empty()) << "and no message";
  }
  write_icon(beside_program, Qt::blue);
  EXPECT_EQ(icon_colour(*opened()), QColor(Qt::blue));
  write_icon("logo.ico", Qt::red);
  EXPECT_EQ(icon_colour(*opened()), QColor(Qt::red)) << "the working folder's comes first";
  // The blue icon is still beside the program at this point. A null icon below therefore means
  // that the lookup does not move on to the next folder when the first file cannot be read.
  test::write_file("logo.ico", "not an image");
  {
    auto window = opened();
    EXPECT_TRUE(window->windowIcon().isNull()) << "the first file found decides, even unreadable";
    EXPECT_TRUE(dialogs->boxes.empty());
  }
}

// Adds an open window and a free-standing label that receives hover events by hand, so no real
// pointer is needed. The base `SetUp()` runs first, then the settings are written, then the window
// is built. `target` is declared after `window` and so is destroyed before it.
class TooltipTest : public VeltrinGUITest {
 protected:
  void SetUp() override {
    VeltrinGUITest::SetUp();
    use_settings("auto_start_server = 0\n");
    window = make_window();
    target = std::make_unique<QLabel>("field");
  }
  void TearDown() override { window->_on_closing(); }

  // The third position is the global one, and the tooltip is placed relative to it. `sendEvent`
  // delivers at once, so the tooltip can be checked as soon as this returns.
  void enter(QPoint pointer) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(pointer));
    QApplication::sendEvent(target.get(), &event);
  }
  void leave() {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(target.get(), &event);
  }
  // Searches the children of the target, so a tooltip that was merely hidden would still be
  // listed. An empty result means it is no longer attached.
  QList<QWidget*> shown() { return target->findChildren<QWidget*>("tooltipWindow"); }
  QList<QTimer*> timers() { return target->findChildren<QTimer*>("tooltipTimer"); }
  // Hands the timer an event with its own id, which makes it time out immediately, so the tests
  // need not wait out the five seconds.
  static void fire(QTimer* timer) {
    QTimerEvent event(timer->timerId());
    QApplication::sendEvent(timer, &event);
  }

  std::unique_ptr<VeltrinGUI> window;
  std::unique_ptr<QLabel> target;
};

TEST_F(TooltipTest, EnteringShowsABorderlessYellowWindowBesideThePointerAndLeavingRemovesIt) {
  // Repeated four times so that the text cannot fit on one line within the 300-pixel limit and has
  // to wrap.
  const QString long_text =
      QString("Порт SMTP сервера (обычно 465 для SSL, 587 для TLS) ").repeated(4);
  window->_add_tooltip(target.get(), long_text);
  enter(QPoint(100, 200));
  ASSERT_EQ(shown().size(), 1);
  QWidget* tooltip = shown()[0];
  EXPECT_TRUE(tooltip->isWindow());
  EXPECT_TRUE(tooltip->isVisible());
  EXPECT_EQ(tooltip->windowType(), Qt::ToolTip);
  EXPECT_TRUE(tooltip->windowFlags().testFlag(Qt::FramelessWindowHint));
  // Ten pixels right of and below the pointer: (100, 200) becomes (110, 210).
  EXPECT_EQ(tooltip->pos(), QPoint(110, 210));

  auto* label = tooltip->findChild<QLabel*>("tooltipLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), long_text);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_TRUE(label->alignment().testFlag(Qt::AlignLeft));
  EXPECT_LE(tooltip->width(), 300) << "lines wrap at 300 pixels";
  EXPECT_GT(label->height(), 2 * label->fontMetrics().lineSpacing()) << "so it takes lines";
  QImage drawn = label->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(0, 0), QColor(Qt::black)) << "a solid 1-pixel border";
  // This pixel lies just inside the border in the lower left corner, away from the text, so it
  // shows the plain background.
  EXPECT_EQ(drawn.pixelColor(1, drawn.height() - 2), QColor("#ffffe0"));

  ASSERT_EQ(timers().size(), 1);
  EXPECT_TRUE(timers()[0]->isSingleShot());
  EXPECT_EQ(timers()[0]->interval(), 5000);
  EXPECT_TRUE(timers()[0]->isActive());

  leave();
  EXPECT_TRUE(shown().isEmpty());
  leave();  // nothing left to remove
  EXPECT_TRUE(shown().isEmpty());
}

TEST_F(TooltipTest, TheFirstTooltipsTimerLeavesTheSecondOneAlone) {
  window->_add_tooltip(target.get(), "Адрес SMTP сервера");
  enter(QPoint(10, 10));
  leave();
  enter(QPoint(40, 40));
  ASSERT_EQ(shown().size(), 1);
  QWidget* second = shown()[0];
  QList<QTimer*> armed = timers();
  // Leaving removed the first tooltip but not its timer, so entering again brings the count to
  // two. Children are listed in the order they were added, which makes `armed[0]` the first
  // tooltip's timer.
  ASSERT_EQ(armed.size(), 2);

  fire(armed[0]);
  ASSERT_EQ(shown().size(), 1) << "the first timer found its tooltip gone and removed nothing";
  EXPECT_EQ(shown()[0], second);
  EXPECT_EQ(target->findChild<HoverTooltip*>()->current(), second);

  // This timer belongs to the tooltip still shown, so here the timeout has to remove it and also
  // clear `current()`, leaving no pointer to a window that is gone.
  fire(armed[1]);
  EXPECT_TRUE(shown().isEmpty()) << "the second one's own timer removes it";
  EXPECT_EQ(target->findChild<HoverTooltip*>()->current(), nullptr);
}

TEST_F(TooltipTest, AnEmptyTextAttachesNothing) {
  window->_add_tooltip(target.get(), "");
  enter(QPoint(10, 10));
  EXPECT_TRUE(shown().isEmpty());
  // Not even the helper object is created for an empty text, so entering the label has nothing to
  // react to.
  EXPECT_EQ(target->findChild<HoverTooltip*>(), nullptr);
}

}  // namespace
}  // namespace veltrin
