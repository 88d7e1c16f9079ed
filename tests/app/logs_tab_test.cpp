// The logs tab through the real window: the end of the unified log, its
// refresh and emptying the file.

#include "app/logs_tab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <filesystem>

#include "support/file_mode.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "line {first}\n" … "line {last}\n" with `end` after each line.
std::string numbered_lines(int first, int last, const std::string& end = "\n") {
  // The numbers are inclusive at both ends: numbered_lines(51, 150) gives 100 lines.
  std::string lines;
  for (int i = first; i <= last; ++i) lines += "line " + std::to_string(i) + end;
  return lines;
}

// Makes the window once per test and keeps its logs tab and view at hand. Tests replace the log
// file on disk, cause a refresh by a click or a tick, and compare the view's text.
class LogsTabTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // No server thread, and a stopped queue: nothing else writes the log meanwhile.
    test::write_file("settings.ini", "[settings]\nauto_start_server = 0\n");
    // The window is made before the first ASSERT, because googletest runs TearDown even after a
    // fatal failure in SetUp, and TearDown uses the window.
    window = make_window();
    ASSERT_TRUE(queue_->stop().ok());
    tab = window->findChild<LogsTab*>();
    ASSERT_NE(tab, nullptr);
    view = tab->findChild<QPlainTextEdit*>("logPlainTextEdit");
    ASSERT_NE(view, nullptr);
  }

  void TearDown() override { window->_on_closing(); }

  void click(const char* name) {
    // QAbstractButton is the common base of push buttons and check boxes, so the helper works for
    // either. Its ASSERT leaves only this function, not the test that called it.
    auto* button = tab->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // toPlainText gives "\n" as the line end whatever the file used, which is why expected texts
  // have no "\r".
  std::string shown() const { return view->toPlainText().toStdString(); }

  static void write_log(const std::string& content) { test::write_file(kLog, content); }

  std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const auto& box : dialogs->boxes)
      texts.push_back(box.kind + ": " + box.title.toStdString() + " | " + box.text.toStdString());
    return texts;
  }

  // Relative to the working folder and joined with the platform's separator, the form in which the
  // tab's "not found" message shows it.
  static inline const std::filesystem::path kLog = std::filesystem::path("log") / "veltrin.log";
  std::unique_ptr<VeltrinGUI> window;
  // The tab and the view belong to the window; these pointers are valid only as long as it lives.
  LogsTab* tab = nullptr;
  QPlainTextEdit* view = nullptr;
};

TEST_F(LogsTabTest, ShowsTheLastHundredLinesOfTheFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"30 lines", numbered_lines(1, 30), numbered_lines(1, 30)},
      {"150 lines", numbered_lines(1, 150), numbered_lines(51, 150)},
      {"100 lines", numbered_lines(1, 100), numbered_lines(1, 100)},
      {"101 lines, the last without a break", numbered_lines(1, 100) + "line 101",
       numbered_lines(2, 100) + "line 101"},
      {"CR LF ends", numbered_lines(1, 120, "\r\n"), numbered_lines(21, 120)},
      {"Cyrillic", numbered_lines(1, 3) + "Журнал очищен\n",
       numbered_lines(1, 3) + "Журнал очищен\n"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_log(c.content);
    click("refreshLogsButton");
    EXPECT_EQ(shown(), c.expected);
  }
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(LogsTabTest, AMissingFileOrFolderIsSaidInTheView) {
  // The test deletes a log that the program may hold open, which not every platform allows.
  if (!test::open_files_can_be_replaced()) GTEST_SKIP() << test::kOpenFilesStayReason;
  const std::string message = "Log file not found: " + kLog.string();
  std::filesystem::remove(kLog);
  click("refreshLogsButton");
  EXPECT_EQ(shown(), message);

  // The file comes back in between, so the second message cannot be the first one left standing in
  // the view.
  write_log("back\n");
  click("refreshLogsButton");
  std::filesystem::remove_all("log");
  click("refreshLogsButton");
  EXPECT_EQ(shown(), message);
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(LogsTabTest, BytesThatAreNotUtf8AnywhereShowTheErrorAndKeepTheView) {
  write_log(numbered_lines(1, 5));
  click("refreshLogsButton");
  // The bad byte lies in line 1, far before the last 100 lines.
  write_log("line \xff\n" + numbered_lines(2, 150));
  click("refreshLogsButton");

  // The refresh fails as a whole: the five lines from before stay, and none of the new lines
  // appear.
  EXPECT_EQ(shown(), numbered_lines(1, 5));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
  EXPECT_THAT(dialogs->boxes[0].text.toStdString(), StartsWith("Ошибка обновления журналов: "));
  // "line " takes bytes 0 to 4, so the bad byte is at offset 5 from the start of the file, not of
  // the part shown.
  EXPECT_TRUE(dialogs->boxes[0].text.contains("offset 5"));
}

TEST_F(LogsTabTest, ACharacterStillBeingWrittenAtTheEndIsLeftForTheNextRefresh) {
  const std::string letter = "Ж";  // two bytes
  // Only the first of the letter's two bytes is written. A valid start cut off by the end of the
  // file is no error, unlike a byte that can never occur in UTF-8.
  write_log(numbered_lines(1, 2) + letter.substr(0, 1));
  click("refreshLogsButton");
  EXPECT_EQ(shown(), numbered_lines(1, 2));
  // With the second byte there, the same place in the file now reads as the full letter.
  write_log(numbered_lines(1, 2) + letter + "\n");
  click("refreshLogsButton");
  EXPECT_EQ(shown(), numbered_lines(1, 2) + letter + "\n");
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(LogsTabTest, ARefreshThatChangesNothingKeepsTheSelection) {
  write_log(numbered_lines(1, 10));
  click("refreshLogsButton");
  QTextCursor selection(view->document());
  selection.setPosition(0);
  selection.setPosition(6, QTextCursor::KeepAnchor);
  view->setTextCursor(selection);

  // The log is the same, so the tick must leave the text alone; setting it again would drop the
  // selection.
  window->_schedule_gui_updates();
  EXPECT_EQ(view->textCursor().selectedText(), "line 1");

  write_log(numbered_lines(1, 11));
  window->_schedule_gui_updates();
  EXPECT_EQ(shown(), numbered_lines(1, 11));
  // New content replaces the text, and the selection is lost with it.
  EXPECT_FALSE(view->textCursor().hasSelection());
}

TEST_F(LogsTabTest, ANewLineScrollsToTheEndAndAnUnchangedLogKeepsTheScrollPosition) {
  window->show();
  // The view gets its real size only when it is visible, and the scroll range depends on that
  // size.
  window->findChild<QTabWidget*>()->setCurrentWidget(tab);
  QScrollBar* scroll = view->verticalScrollBar();
  write_log(numbered_lines(1, 150));
  click("refreshLogsButton");
  // Lets Qt handle the pending layout and scroll events before the bar is read.
  QCoreApplication::processEvents();
  ASSERT_GT(scroll->maximum(), 0) << "100 lines do not fit in the view";
  EXPECT_EQ(scroll->value(), scroll->maximum());

  // Stands for an operator who has scrolled up to read; a tick without news must not pull the view
  // back down.
  scroll->setValue(0);
  window->_schedule_gui_updates();
  EXPECT_EQ(scroll->value(), 0);

  write_log(numbered_lines(1, 151));
  window->_schedule_gui_updates();
  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->value(), scroll->maximum());
}

TEST_F(LogsTabTest, TheTickRefreshesOnlyWhileAutoRefreshIsTicked) {
  auto* auto_refresh = tab->findChild<QCheckBox*>("autoRefreshCheckBox");
  ASSERT_NE(auto_refresh, nullptr);
  EXPECT_EQ(auto_refresh->text(), "Автообновление");
  EXPECT_TRUE(auto_refresh->isChecked());
  write_log(numbered_lines(1, 3));
  window->_schedule_gui_updates();
  EXPECT_EQ(shown(), numbered_lines(1, 3));

  // Unticks the box through the keyboard, so the way a user would do it is tested along with the
  // state.
  QTest::keyClick(auto_refresh, Qt::Key_Space);
  EXPECT_FALSE(tab->auto_refresh_enabled());
  write_log(numbered_lines(1, 4));
  window->_schedule_gui_updates();
  EXPECT_EQ(shown(), numbered_lines(1, 3)) << "frozen while unticked";

  // The button reads the file even while automatic refresh is off.
  click("refreshLogsButton");
  EXPECT_EQ(shown(), numbered_lines(1, 4));
  write_log(numbered_lines(1, 5));
  auto* chooser = tab->findChild<QComboBox*>("logFileComboBox");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->count(), 1);
  EXPECT_EQ(chooser->currentText(), "veltrin.log");
  // Qt sends activated only for a choice by the user, even when the index stays the same, so the
  // test emits it itself. The fifth line then appears without a tick or the button.
  emit chooser->activated(0);  // the operator chooses the file again
  EXPECT_EQ(shown(), numbered_lines(1, 5));
}

TEST_F(LogsTabTest, ClearingAsksFirstAndMovesTheLogIntoTheBackups) {
  manager().get_logger("GUI").info("A record from before");
  // An older backup is already there, so that clearing has to move it on and cannot simply write
  // over it.
  test::write_file("log/veltrin.log.1", "the earlier backup\n");
  // Holds the answer to the next question box; here the operator says no.
  dialogs->answers = {false};
  click("clearLogButton");
  EXPECT_THAT(test::read_file(kLog), HasSubstr("A record from before")) << "'no' leaves the file";

  dialogs->answers = {true};
  // The files move up by one: veltrin.log.1 becomes veltrin.log.2, the current log becomes
  // veltrin.log.1, and a new veltrin.log starts with one record.
  click("clearLogButton");
  EXPECT_THAT(test::read_file("log/veltrin.log.1"), HasSubstr("A record from before"))
      << "nothing destroys the record";
  EXPECT_EQ(test::read_file("log/veltrin.log.2"), "the earlier backup\n") << "shifted";
  std::vector<std::string> lines = log_file.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines.front(), HasSubstr(" - veltrin - INFO - [GUI] The log was cleared from the "
                                       "window; the records before this one are in "
                                       "veltrin.log.1"));
  // The view already shows the new log, without a further refresh.
  EXPECT_THAT(shown(), StartsWith(lines.front()));
  // Both clicks ask, but only the confirmed one is followed by the message of success.
  EXPECT_THAT(box_texts(), ElementsAreArray<std::string>({
                               "question: Вы уверены, что хотите очистить | "
                               "Вы уверены, что хотите очистить veltrin.log?",
                               "question: Вы уверены, что хотите очистить | "
                               "Вы уверены, что хотите очистить veltrin.log?",
                               "information: Очистить журнал | Журнал очищен успешно veltrin.log",
                           }));

  // The logger must now write to the new file, not to the one that was moved into the backups.
  manager().get_logger("GUI").info("First record after clearing");
  EXPECT_THAT(log_file.lines().back(), HasSubstr("[GUI] First record after clearing"));
}

TEST_F(LogsTabTest, ClearingWithoutTheLogFolderStartsANewLog) {
  if (!test::open_files_can_be_replaced()) GTEST_SKIP() << test::kOpenFilesStayReason;
  write_log(numbered_lines(1, 2));
  click("refreshLogsButton");
  std::filesystem::remove_all("log");
  dialogs->answers = {true};
  click("clearLogButton");

  // The question and the success message, with no error box for the missing folder.
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[1].kind, "information");
  // Reading the file shows that both the folder and the log were created again.
  EXPECT_THAT(test::read_file(kLog), HasSubstr("[GUI] The log was cleared from the window"));
}

// The files a rotation keeps are read the way the current one is; only those
// that exist are offered, and only the current one can be cleared.
TEST_F(LogsTabTest, TheRotatedFilesThatExistAreOfferedAndReadLikeTheCurrentOne) {
  write_log(numbered_lines(1, 3));
  test::write_file("log/veltrin.log.1", numbered_lines(1, 150));
  test::write_file("log/veltrin.log.3", "from the third\r\n");
  test::write_file("log/veltrin.log.6", "beyond what a rotation keeps\n");
  std::filesystem::create_directory("log/veltrin.log.2");  // no file: not offered
  auto* chooser = tab->findChild<QComboBox*>("logFileComboBox");
  auto* clear = tab->findChild<QPushButton*>("clearLogButton");
  ASSERT_NE(chooser, nullptr);
  ASSERT_NE(clear, nullptr);
  // The chooser learns of the files made above on a tick.
  window->_schedule_gui_updates();

  QStringList offered;
  for (int i = 0; i < chooser->count(); ++i) offered << chooser->itemText(i);
  // The gap at number 2 does not end the search, so number 3 is still found. Number 6 exists but
  // is left out.
  EXPECT_EQ(offered, QStringList({"veltrin.log", "veltrin.log.1", "veltrin.log.3"}));
  EXPECT_EQ(shown(), numbered_lines(1, 3)) << "the current file stays chosen";
  EXPECT_TRUE(clear->isEnabled());

  struct Choice {
    int index;
    std::string expected;
  };
  for (const Choice& choice : {Choice{1, numbered_lines(51, 150)}, Choice{2, "from the third\n"}}) {
    SCOPED_TRACE(choice.index);
    // Changing the index in code does not send activated, so the signal follows by hand to
    // complete the operator's choice.
    chooser->setCurrentIndex(choice.index);
    emit chooser->activated(choice.index);
    EXPECT_EQ(shown(), choice.expected);
    EXPECT_FALSE(clear->isEnabled()) << "a rotated file is history";
    // A tick may rebuild the list of files, and must not return to the current log while the
    // chosen one still exists.
    window->_schedule_gui_updates();
    EXPECT_EQ(shown(), choice.expected) << "the tick keeps reading the chosen file";
  }

  // Its file gone (a later rotation, or removed by hand): back to the current log.
  std::filesystem::remove("log/veltrin.log.3");
  // The chosen file is missing on this tick, so the choice falls back to veltrin.log, and clearing
  // is allowed again.
  window->_schedule_gui_updates();
  EXPECT_EQ(chooser->count(), 2);
  EXPECT_EQ(chooser->currentText(), "veltrin.log");
  EXPECT_EQ(shown(), numbered_lines(1, 3));
  EXPECT_TRUE(clear->isEnabled());
  EXPECT_TRUE(dialogs->boxes.empty());
}

}  // namespace
}  // namespace veltrin
