/*
 * Drives the window's server tab with simulated mouse clicks and reads back its captions, status
 * pane, document list and message boxes. The tests write settings.ini before the window is built,
 * because the window asks the fixture for its services as it starts, and only then can server_ and
 * journal_ be used. Clicks act at once, while work done by the server or the journal shows only
 * after _schedule_gui_updates(), which the tests call by hand in place of the refresh tick.
 * Documents and refusals reach the list through the journal, so that is flushed before the tick.
 * Each window is closed with _on_closing() before the services under it go away.
 */
#include "app/veltrin_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "features/veltrin_logic.h"
#include "support/fixed_clock.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// Adds settings and widget lookup to WindowTest. File names are relative, so they land in the
// working folder that the base fixture gives the test.
class VeltrinTabTest : public WindowTest {
 protected:
  // The lines go under the [settings] header as they are, so each needs its own line end. The file
  // has to be there before make_window() creates the services that depend on it.
  std::unique_ptr<VeltrinGUI> make_window_with(const std::string& settings_lines) {
    test::write_file("settings.ini", "[settings]\n" + settings_lines);
    auto window = make_window();
    window->show();  // laid out as on screen, so a click lands where a person's would
    return window;
  }
  // An ASSERT cannot be used in a function that returns a value, so a widget that is not found is
  // reported by its name and null goes back to the caller.
  template <typename Widget>
  static Widget* find(VeltrinGUI& window, const char* name) {
    auto* widget = window.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QString pane_text(VeltrinGUI& window) {
    return find<QPlainTextEdit>(window, "serverStatusPlainTextEdit")->toPlainText();
  }
  // The auto_start_server value in the file, as a fresh reader sees it.
  static std::string stored_auto_start() {
    // Reads from disk rather than from config_, so a value changed only in memory does not pass.
    // The word "missing" keeps an absent key apart from "0" and "1".
    return Config("settings.ini").get("auto_start_server").value_or("missing");
  }
};

TEST_F(VeltrinTabTest, CaptionsComeFromTheTextTable) {
  auto window = make_window_with("auto_start_server = 0\n");
  auto* tab = window->findChild<VeltrinTab*>();
  ASSERT_NE(tab, nullptr);
  // As the operator reads them: top to bottom, then left to right.
  QList<QGroupBox*> boxes = tab->findChildren<QGroupBox*>();
  // A position inside the parent cannot be compared between frames with different parents, so each
  // is mapped to the tab. With y first in the pair, (10, 300) sorts before (200, 0).
  auto place = [tab](QGroupBox* frame) {
    const QPoint at = frame->mapTo(tab, QPoint());
    return std::pair(at.y(), at.x());
  };
  // findChildren() follows the object tree, not the screen. The sort needs real positions, which
  // is why the window has been shown by now.
  std::sort(boxes.begin(), boxes.end(),
            [&place](QGroupBox* a, QGroupBox* b) { return place(a) < place(b); });
  QStringList frames;
  for (QGroupBox* frame : boxes) frames << frame->title();
  EXPECT_EQ(frames, QStringList({"Управление сервером", "Информация о сервере", "Статус сервера",
                                 "Последние документы"}));
  EXPECT_EQ(find<QCheckBox>(*window, "autoStartServerCheckBox")->text(),
            "Автозапуск сервера при запуске приложения");
  EXPECT_EQ(find<QPushButton>(*window, "startServerButton")->text(), "Запустить сервер");
  EXPECT_EQ(find<QPushButton>(*window, "stopServerButton")->text(), "Остановить сервер");
  EXPECT_EQ(find<QLabel>(*window, "connectionsLabel")->text(), "connections: 0");
  window->_on_closing();
}

TEST_F(VeltrinTabTest, ThePortLabelShowsTheSettingAsBuiltAndDefaultsTo8000) {
  struct Case {
    const char* setting;
    QString label;
  };
  // A number is taken as it stands, while text that is no number and an empty value both fall back
  // to 8000. The fixture keeps config_ between rounds, so the 9100 set in one round must not show
  // in the next.
  for (const Case& c :
       {Case{"8123", "Порт:: 8123"}, Case{"abc", "Порт:: 8000"}, Case{"", "Порт:: 8000"}}) {
    SCOPED_TRACE(c.setting);
    auto window =
        make_window_with(std::string("auto_start_server = 0\nserver_port = ") + c.setting + "\n");
    auto* port = find<QLabel>(*window, "portLabel");
    EXPECT_EQ(port->text(), c.label);
    // The tick follows the change so that a label refreshed from the settings would be caught
    // here.
    window->config().set("server_port", "9100");
    window->_schedule_gui_updates();
    EXPECT_EQ(port->text(), c.label) << "a saved port takes effect at the next start only";
    window->_on_closing();
  }
}

TEST_F(VeltrinTabTest, StartAndStopButtonsRunTheServerAndNoteItUntilTheNextTick) {
  // Holds the clock still, so the stamps in the notes can be compared as exact text.
  test::FixedLocalClock fixed(2025, 3, 1, 8, 15, 0);
  auto window = make_window_with("auto_start_server = 0\n");
  auto* start = find<QPushButton>(*window, "startServerButton");
  auto* stop = find<QPushButton>(*window, "stopServerButton");

  // The click runs the button's handler before it returns, so the server's state can be checked on
  // the next line.
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(server_->is_running());
  EXPECT_TRUE(
      pane_text(*window).endsWith("[2025-03-01 08:15:00] HTTP server started successfully\n"));
  // The tick writes the pane anew from the server's state: the status heading comes first again
  // and the note added by the click is gone.
  window->_schedule_gui_updates();
  EXPECT_TRUE(pane_text(*window).startsWith("Server Status: Running\n\n"));
  EXPECT_FALSE(pane_text(*window).contains("HTTP server started successfully"));
  EXPECT_FALSE(start->isEnabled());

  // Qt drops mouse events for a disabled widget, so the stopped server below also shows that this
  // button was enabled.
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_FALSE(server_->is_running());
  EXPECT_TRUE(
      pane_text(*window).endsWith("[2025-03-01 08:15:00] HTTP server stopped successfully\n"));
  window->_schedule_gui_updates();
  EXPECT_TRUE(start->isEnabled());
  EXPECT_TRUE(dialogs->boxes.empty());
  window->_on_closing();
}

TEST_F(VeltrinTabTest, StartingOnAPortAnotherServerHoldsShowsTheFailure) {
  auto window = make_window_with("auto_start_server = 0\n");
  HttpServerParts parts;
  parts.loading = price_loading();
  parts.config = config_;
  parts.logger = manager().get_http_logger();
  // Port 0 lets the system pick a free port, and port() tells which one it was once the server has
  // started.
  VeltrinHTTPServer other(0, 1, parts);
  ASSERT_TRUE(other.start());
  // The fixture's server would also take a free port and start without trouble, so it is pointed
  // at the occupied one before the click.
  server_->set_port(other.port());

  QTest::mouseClick(find<QPushButton>(*window, "startServerButton"), Qt::LeftButton);
  EXPECT_FALSE(server_->is_running());
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].kind, "error");
  EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
  EXPECT_EQ(dialogs->boxes[0].text,
            QString("Failed to start HTTP server: port %1 is in use by another program "
                    "(bind: Address already in use)")
                .arg(other.port()));
  EXPECT_FALSE(pane_text(*window).contains("started successfully"));
  ASSERT_TRUE(other.stop().ok());
  window->_on_closing();
}

TEST_F(VeltrinTabTest, TheAutoStartCheckBoxWritesTheSettingAtOnce) {
  test::FixedLocalClock fixed(2025, 3, 1, 8, 15, 0);
  auto window = make_window_with("auto_start_server = 1\n");
  auto* check_box = find<QCheckBox>(*window, "autoStartServerCheckBox");
  ASSERT_TRUE(check_box->isChecked());
  struct Step {
    bool ticked;
    std::string stored;
    QString note;
  };
  // Each click flips the box, so the order of the steps matters: from ticked, the first click
  // gives unticked and "0", the second gives ticked and "1".
  for (const Step& step : {Step{false, "0", "Auto-start server setting updated to: Disabled"},
                           Step{true, "1", "Auto-start server setting updated to: Enabled"}}) {
    SCOPED_TRACE(step.stored);
    QTest::mouseClick(check_box, Qt::LeftButton);
    EXPECT_EQ(check_box->isChecked(), step.ticked);
    EXPECT_EQ(stored_auto_start(), step.stored) << "written without saving the settings tab";
    EXPECT_TRUE(pane_text(*window).endsWith("[2025-03-01 08:15:00] " + step.note + "\n"));
  }
  EXPECT_TRUE(dialogs->boxes.empty());
  window->_on_closing();
}

TEST_F(VeltrinTabTest, AnAutoStartSettingThatCannotBeWrittenShowsTheErrorAndKeepsTheTick) {
  auto window = make_window_with("auto_start_server = 1\n");
  // The window is built while settings.ini is still a readable file, and only then does a folder
  // take its name. The file has to go first, as a folder cannot be created over it.
  std::filesystem::remove("settings.ini");
  std::filesystem::create_directory("settings.ini");  // no file can replace it
  auto* check_box = find<QCheckBox>(*window, "autoStartServerCheckBox");

  QTest::mouseClick(check_box, Qt::LeftButton);
  EXPECT_FALSE(check_box->isChecked()) << "the box stays where the operator put it";
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
  EXPECT_TRUE(dialogs->boxes[0].text.startsWith("Error saving auto-start setting: "))
      << dialogs->boxes[0].text.toStdString();
  // Asks for some reason after the prefix without fixing its wording.
  EXPECT_GT(dialogs->boxes[0].text.size(), QString("Error saving auto-start setting: ").size());
  EXPECT_FALSE(pane_text(*window).contains("Auto-start server setting updated"));
  window->_on_closing();
}

// Documents sent to the window's own server show in its list once the
// refresh tick has read the journal: newest first, with their outcome.
TEST_F(VeltrinTabTest, TheLastDocumentsShowWithTheirOutcome) {
  // Auto-start brings the server up along with the window, so the documents can be posted without
  // a click.
  auto window =
      make_window_with("auto_start_server = 1\noracleconnectstring = scott/tiger@sandbox:pms.db\n");
  VeltrinHTTPServer& server = window->services().http_server();
  ASSERT_TRUE(server.is_running());
  const std::string entry =
      R"({"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 100, "guests": 2})";
  // Both posts are answered with 200, although the second entry has no category. The reply does
  // not carry the outcome of the load; that shows only in the list.
  ASSERT_EQ(test::http_post(server.port(), "/load", R"({"prices": [)" + entry + "]}").status, 200);
  ASSERT_EQ(
      test::http_post(server.port(), "/load", R"({"prices": [{"date": "2025-03-01"}]})").status,
      200);
  // The loads must end before the flush, and the flush before the tick. Otherwise the list could
  // be read while an outcome is still on its way to the journal.
  server.wait_for_loads();
  ASSERT_TRUE(journal_->flush(5s));  // the list shows what the journal has stored
  window->_schedule_gui_updates();
  auto* list = find<QTreeWidget>(*window, "recentDocumentsTreeWidget");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  struct Row {
    QString number, sender, entries, outcome;
  };
  // The newest document is on top, so row 0 holds number 2, the failed one, and row 1 holds number
  // 1.
  for (int i = 0; i < 2; ++i) {
    const Row expected[] = {
        {"2", "127.0.0.1", "1", "ошибка: Missing required field in price data: 'category'"},
        {"1", "127.0.0.1", "1", "загружен"}};
    QTreeWidgetItem* item = list->topLevelItem(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(item->text(0), expected[i].number);
    EXPECT_EQ(item->text(2), expected[i].sender);
    EXPECT_EQ(item->text(3), expected[i].entries);
    EXPECT_EQ(item->text(4), expected[i].outcome);
    // This test runs on the real clock, so only the length of the time is checked: 10 for the
    // date, 1 for the space and 8 for the time make 19.
    EXPECT_EQ(item->text(1).size(), 19) << "YYYY-MM-DD HH:MM:SS";
  }
  window->_on_closing();
}

// A person reads the list at the window's default size without scrolling or
// dragging anything, and reads a long reason whole without widening a column.
class RecentDocumentsTest : public VeltrinTabTest {
 protected:
  // The base SetUp() comes first because it creates the application object, without which no
  // widget can be built.
  void SetUp() override {
    VeltrinTabTest::SetUp();
    window = make_window_with("auto_start_server = 0\n");
    list = find<QTreeWidget>(*window, "recentDocumentsTreeWidget");
  }
  // Runs even when an ASSERT has ended the test body early, so the window is still closed.
  void TearDown() override { window->_on_closing(); }

  // A document through the journal as the intake hands it over; `reason`
  // empty: committed.
  void record_document(const std::string& sender, std::int64_t entries, const std::string& reason) {
    // The journal hands out the number under which the outcome is reported below. An ASSERT that
    // fails here leaves only this helper, not the test that called it.
    DocumentNumber number = journal_->document_received(sender, entries);
    ASSERT_FALSE(number.untold_because) << *number.untold_because;
    Result<void> loaded;
    if (!reason.empty()) loaded = Failure{FailureKind::refused, reason};
    journal_->document_finished(number.value, loaded, 0.5);
    ASSERT_TRUE(journal_->flush(5s));
  }

  // As a mouse does it: a click, then the second press that makes it double.
  void double_click(QTreeWidgetItem* item) {
    // visualItemRect() answers in viewport coordinates, so the clicks go to the viewport and not
    // to the list itself. The list must have been laid out before.
    const QPoint centre = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  }

  // Being a member of the derived class, it is destroyed before the services in WindowTest that it
  // runs over.
  std::unique_ptr<VeltrinGUI> window;
  // Owned by the window.
  QTreeWidget* list = nullptr;
};

TEST_F(RecentDocumentsTest, TenRowsShowWholeAtTheDefaultSize) {
  // Twelve documents get the numbers 1 to 12, two more than the list holds, so 12 down to 3
  // remain.
  for (int i = 0; i < 12; ++i) record_document("10.0.0." + std::to_string(i), i, "");
  window->_schedule_gui_updates();
  // Lets pending layout work finish before positions are measured.
  QCoreApplication::processEvents();
  ASSERT_EQ(window->size(), QSize(800, 600));
  ASSERT_EQ(list->topLevelItemCount(), 10) << "the last ten documents";
  EXPECT_EQ(list->topLevelItem(0)->text(0), "12") << "newest first";
  const QRect shown = list->viewport()->rect();
  for (int row = 0; row < 10; ++row) {
    SCOPED_TRACE(row);
    // Both rectangles are in viewport coordinates. A row that is cut off by even one pixel at the
    // bottom is not contained and fails.
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
    EXPECT_FALSE(rect.isEmpty());
    EXPECT_TRUE(shown.contains(rect))
        << "row at " << rect.y() << ".." << rect.bottom() << ", view ends at " << shown.bottom();
  }
  // Guards the other side of the bargain: the list may not get its ten rows by squeezing the
  // status pane below three lines.
  auto* status = find<QPlainTextEdit>(*window, "serverStatusPlainTextEdit");
  EXPECT_GE(status->viewport()->height(), 3 * status->fontMetrics().lineSpacing())
      << "the status text keeps a few lines";
}

// "Who tried to post and was refused?": refusals stand between the documents
// in the order of time, a flood folded into one row that says how many.
TEST_F(RecentDocumentsTest, RefusedRequestsStandAmongTheDocumentsInTheirOrder) {
  // The clock is moved by hand between the events, so every row has a known time and the expected
  // order is certain.
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 0));
  record_document("10.0.0.5", 2, "");
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 5));
  journal_->request_refused("10.0.0.9", 403, "IP address is restricted");
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 10));
  // Three equal refusals within one second give two rows: the first stands alone and the other two
  // are folded into a row that says 2.
  for (int i = 0; i < 3; ++i) journal_->request_refused("10.0.0.7", 400, "Invalid JSON");
  clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 20));
  record_document("10.0.0.6", 1, "");
  ASSERT_TRUE(journal_->flush(5s));
  window->_schedule_gui_updates();
  // Gives the clock back to real time, as no object here does so at the end of the scope.
  clock::set_now_for_test(std::nullopt);
  QCoreApplication::processEvents();

  std::vector<std::string> rows;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    QStringList columns;
    // Joining the columns lets one comparison check both content and order. A refusal has no
    // number and no entry count, so its line starts with a separator and has a gap before the
    // outcome.
    for (int column = 0; column < 5; ++column) columns << list->topLevelItem(row)->text(column);
    rows.push_back(columns.join(" | ").toStdString());
  }
  // The first of a burst is recorded at once, the rest of its second after it.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "2 | 2025-03-01 08:00:20 | 10.0.0.6 | 1 | загружен",
                      " | 2025-03-01 08:00:10 | 10.0.0.7 |  | запросов отклонено: 2 (400): "
                      "Invalid JSON",
                      " | 2025-03-01 08:00:10 | 10.0.0.7 |  | запрос отклонён (400): Invalid JSON",
                      " | 2025-03-01 08:00:05 | 10.0.0.9 |  | запрос отклонён (403): IP address "
                      "is restricted",
                      "1 | 2025-03-01 08:00:00 | 10.0.0.5 | 2 | загружен",
                  }));
}

TEST_F(RecentDocumentsTest, AReasonShowsWholeInTheTooltipAndOnADoubleClick) {
  std::string reason = "ORA-01400: cannot insert NULL into (\"PMS\".\"RATES\".\"PRICE\")";
  while (reason.size() < 600) reason += " and then the rest of a long reason";
  // The mark at the very end is lost if the text is shortened anywhere, which the comparisons
  // below would show.
  reason += " END";
  record_document("10.0.0.5", 3, reason);
  record_document("10.0.0.6", 1, "");
  window->_schedule_gui_updates();
  QCoreApplication::processEvents();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Recorded first, so it is number 1 and stands below the later document.
  QTreeWidgetItem* failed = list->topLevelItem(1);
  EXPECT_EQ(failed->text(4), QString::fromStdString("ошибка: " + reason));
  // The time comes from the real clock, so it is taken from the row and not written out.
  const QString received = failed->text(1);
  const QString details = "№: 1\nПолучен: " + received +
                          "\nОтправитель: 10.0.0.5\nЗаписей: 3\nИтог: ошибка\n\n" +
                          QString::fromStdString(reason);
  for (int column = 0; column < 5; ++column) {
    SCOPED_TRACE(column);
    // The tooltip is HTML, so it is turned back into plain text. Line breaks may not survive that
    // unchanged, hence simplified() on both sides.
    QTextDocument tooltip;
    tooltip.setHtml(failed->toolTip(column));
    EXPECT_EQ(tooltip.toPlainText().simplified(), QString(details).simplified());
  }
  EXPECT_TRUE(dialogs->boxes.empty());

  // One box after the whole double click means that its first press opened none of its own.
  double_click(failed);
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].kind, "information");
  EXPECT_EQ(dialogs->boxes[0].title, "Последние документы");
  EXPECT_EQ(dialogs->boxes[0].text, details);

  // The boxes pile up in the recording, so this one is the second, at index 1.
  double_click(list->topLevelItem(0));
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[1].text, "№: 2\nПолучен: " + list->topLevelItem(0)->text(1) +
                                        "\nОтправитель: 10.0.0.6\nЗаписей: 1\nИтог: загружен")
      << "no reason, no empty lines";
}

}  // namespace
}  // namespace veltrin
