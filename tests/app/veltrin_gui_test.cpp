#include "app/veltrin_gui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <future>

#include "features/http_server_service.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

class VeltrinGUITest : public WindowTest {};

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
  EXPECT_EQ(&window.config(), config_.get()) << "the window's settings are the reloaded ones";
  window._on_closing();
}

TEST_F(VeltrinGUITest, AutoStartFlagFollowsTheSettingReadAsAnInteger) {
  struct Case {
    const char* value;
    bool expected;
  };
  for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"2", false}, Case{"-1", false},
                        Case{"yes", true}, Case{"", true}}) {
    SCOPED_TRACE(c.value);
    test::write_file("settings.ini",
                     std::string("[settings]\nauto_start_server = ") + c.value + "\n");
    VeltrinGUI window(own_services());
    EXPECT_EQ(window.auto_start_server(), c.expected);
  }
  queue_->stop();
}

TEST_F(VeltrinGUITest, TheServerGetsTheIPManagerThenStartsAsConfiguredAndStopsAtClose) {
  for (const char* value : {"0", "1"}) {
    SCOPED_TRACE(value);
    test::write_file("settings.ini",
                     std::string("[settings]\nauto_start_server = ") + value + "\n");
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
  EXPECT_THAT(http, ::testing::ElementsAre(
                        "[HTTP] IP manager set in HTTP server", "[HTTP] Server is not running",
                        "[HTTP] IP manager set in HTTP server",
                        ::testing::StartsWith("[HTTP] Veltrin HTTP server started on port "),
                        "[HTTP] HTTP server stopped"));
  EXPECT_TRUE(log_file.contains_prefix("INFO", "[HTTP] Server listening on port "));
  EXPECT_TRUE(std::filesystem::exists("ip_access.json"));
}

TEST_F(VeltrinGUITest, ClosingTwiceShutsDownOnce) {
  VeltrinGUI window(own_services());
  window.show();
  window._on_closing();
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
  ServiceSources second_sources = own_services();
  try {
    VeltrinGUI second(second_sources);
    FAIL() << "the second copy started";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Veltrin is already running in this folder (pid " + std::to_string(getpid()) + ")");
  }
  first._on_closing();
}

TEST_F(VeltrinGUITest, ClosingWhileATaskRunsWaitsBoundedAndLeavesTheTaskRunning) {
  VeltrinGUI window(own_services());
  std::promise<void> gate;
  auto task = std::make_shared<BlockingTask>(gate.get_future().share());
  queue_->enqueue(task);
  ASSERT_TRUE(task->started_within(10s));
  auto asked = std::chrono::steady_clock::now();
  window._on_closing();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kStopWait) << "it waited for the worker";
  EXPECT_EQ(task->status(), TaskStatus::RUNNING) << "but not for the task";
  EXPECT_TRUE(window.is_closing());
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
  time_label->setText("frozen");
  refresh_timer->stop();
  window._schedule_gui_updates();  // the tick that was pending when closing began
  EXPECT_EQ(time_label->text(), "frozen");
  EXPECT_FALSE(refresh_timer->isActive()) << "no tick is armed once closing";
}

}  // namespace
}  // namespace veltrin
