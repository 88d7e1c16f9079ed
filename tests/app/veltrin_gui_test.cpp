#include "app/veltrin_gui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <future>

#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

QApplication& application() {
  static int argc = 1;
  static char name[] = "veltrin_gui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

int count_lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class BlockingTask : public Task {
 public:
  explicit BlockingTask(std::shared_future<void> gate) : Task("Blocking"), gate_(std::move(gate)) {}
  bool execute() override {
    gate_.wait();
    return true;
  }

 private:
  std::shared_future<void> gate_;
};

class VeltrinGUITest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  test::TempWorkingFolder folder;
};

TEST_F(VeltrinGUITest, StartUpCreatesSettingsAndLogAndStartsTheQueue) {
  VeltrinGUI window;
  EXPECT_EQ(window.windowTitle(), "Veltrin v3.0");
  EXPECT_EQ(window.size(), QSize(800, 600));
  EXPECT_EQ(window.minimumSize(), QSize(700, 500));
  EXPECT_TRUE(std::filesystem::exists("settings.ini"));
  EXPECT_TRUE(window.auto_start_server());
  EXPECT_TRUE(get_task_queue().is_running());
  std::string log = test::read_file("log/veltrin.log");
  EXPECT_NE(log.find(" - veltrin - INFO - [QUEUE] Task queue initialized"), std::string::npos);
  EXPECT_NE(log.find("[QUEUE] Task queue worker started"), std::string::npos);
  EXPECT_EQ(window.config(), get_config()) << "the window's settings are the process-wide ones";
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
    VeltrinGUI window;
    EXPECT_EQ(window.auto_start_server(), c.expected);
  }
  get_task_queue().stop();
}

TEST_F(VeltrinGUITest, ClosingTwiceShutsDownOnce) {
  VeltrinGUI window;
  window.show();
  window._on_closing();
  window.close();
  window._on_closing();
  EXPECT_TRUE(window.is_closing());
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(get_task_queue().is_running());
  EXPECT_EQ(count_lines_with(test::read_file("log/veltrin.log"), "Task queue worker stopped"), 1);
}

TEST_F(VeltrinGUITest, ExitMenuEntryRunsTheShutdown) {
  VeltrinGUI window;
  QAction* exit_action = window.findChild<QAction*>("exitAction");
  ASSERT_NE(exit_action, nullptr);
  EXPECT_EQ(exit_action->text(), "Выход");
  exit_action->trigger();
  EXPECT_TRUE(window.is_closing());
  EXPECT_FALSE(get_task_queue().is_running());
}

TEST_F(VeltrinGUITest, MalformedSettingsEndStartUpWithTheParsersMessage) {
  test::write_file("settings.ini", "port = 25\n[settings]\n");
  try {
    VeltrinGUI window;
    FAIL() << "start-up went on";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()), "");
  }
  EXPECT_EQ(test::read_file("settings.ini"), "port = 25\n[settings]\n") << "never rewritten";
}

TEST_F(VeltrinGUITest, ClosingWhileATaskRunsWaitsBoundedAndLeavesTheTaskRunning) {
  VeltrinGUI window;
  std::promise<void> gate;
  auto task = std::make_shared<BlockingTask>(gate.get_future().share());
  enqueue_task(task);
  for (int i = 0; i < 500 && task->status() != TaskStatus::RUNNING; ++i) QTest::qWait(10);
  ASSERT_EQ(task->status(), TaskStatus::RUNNING);
  window._on_closing();
  EXPECT_EQ(task->status(), TaskStatus::RUNNING);
  EXPECT_TRUE(window.is_closing());
  gate.set_value();
}

TEST_F(VeltrinGUITest, RefreshShowsTheQueueAndStopsOnceClosing) {
  VeltrinGUI window;
  auto* status_label = window.findChild<QLabel*>("statusLabel");
  auto* time_label = window.findChild<QLabel*>("timeLabel");
  ASSERT_NE(status_label, nullptr);
  EXPECT_TRUE(status_label->text().startsWith("Queue: 0 tasks"));
  EXPECT_FALSE(time_label->text().isEmpty());
  window._on_closing();
  time_label->setText("frozen");
  QTest::qWait(1300);
  EXPECT_EQ(time_label->text(), "frozen");
}

}  // namespace
}  // namespace veltrin
