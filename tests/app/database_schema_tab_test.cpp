/*
 * Drives the schema tab of a real window with mouse clicks and checks what the operator would see:
 * the status pane, the message boxes, the last-run label and the progress bar. Parsing and
 * generating finish inside the click and write their result to the pane, while executing and
 * validating only put a task in the queue. Tests that need such a task to stay waiting stop the
 * queue before clicking. A fixed clock gives the notes one known stamp, so pane texts can be
 * compared exactly.
 */
#include "app/database_schema_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <future>

#include "core/schema/database_schema.h"
#include "core/schema/schema_sample_model.h"
#include "core/settings/config.h"
#include "support/fixed_clock.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

// Failure messages show texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace veltrin {
namespace {

// Must agree with the fixture's clock, 2025-03-01 08:00:00, and with the blank the pane puts
// before the text; otherwise notes() strips nothing.
const QString kStamp = "[2025-03-01 08:00:00] ";

class DatabaseSchemaTabTest : public WindowTest {
 protected:
  // The settings file is in place before the window is built. A fatal failure here keeps
  // GoogleTest from running the test body, so tests may use tab without checking it for null.
  void SetUp() override {
    WindowTest::SetUp();
    test::write_file("settings.ini", "[settings]\nauto_start_server = 0\n");
    window = make_window();
    window->show();  // clicks land where the laid-out widgets are
    tab = window->findChild<DatabaseSchemaTab*>();
    ASSERT_NE(tab, nullptr);
    window->findChild<QTabWidget*>()->setCurrentWidget(tab);
  }

  void TearDown() override { window->_on_closing(); }

  template <typename Widget>
  Widget* child(const char* name) {
    auto* widget = tab->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
  // Clears the check box only when it is ticked: a further click would tick it again, which
  // empties and disables the entry. That lets a test call this repeatedly, and the path is set
  // last so that no click can wipe it.
  void use_file(const QString& path) {
    if (child<QCheckBox>("useEmbeddedSchemaCheckBox")->isChecked())
      QTest::mouseClick(child<QCheckBox>("useEmbeddedSchemaCheckBox"), Qt::LeftButton);
    child<QLineEdit>("schemaFileLineEdit")->setText(path);
  }
  QString pane() { return child<QPlainTextEdit>("statusPlainTextEdit")->toPlainText(); }
  // The pane's notes without their time stamps.
  QStringList notes() {
    // Notes end with a line break, so "a\nb\n" splits into a, b and an empty item, which is
    // dropped. An empty pane splits into one empty item and gives an empty list.
    QStringList lines = pane().split('\n');
    lines.removeLast();  // after the last line break
    for (QString& line : lines) {
      if (line.startsWith(kStamp)) line.remove(0, kStamp.size());
    }
    return lines;
  }
  QStringList error_texts() {
    QStringList texts;
    for (const auto& box : dialogs->boxes) {
      EXPECT_EQ(box.kind, "error");
      EXPECT_EQ(box.title, "Ошибка");
      texts << box.text;
    }
    return texts;
  }

  // Declared before the window, so it outlives it: members are destroyed in reverse order, and the
  // closing window still sees the fixed time.
  test::FixedLocalClock clock{2025, 3, 1, 8, 0, 0};
  std::unique_ptr<VeltrinGUI> window;
  DatabaseSchemaTab* tab = nullptr;
};

TEST_F(DatabaseSchemaTabTest, LayoutAtStart) {
  EXPECT_EQ(child<QGroupBox>("schemaManagementGroupBox")->title(), "Управление схемой");
  EXPECT_EQ(child<QPushButton>("executeSchemaButton")->text(), "Выполнить схему");
  EXPECT_EQ(child<QPushButton>("validateSchemaButton")->text(), "Проверить схему");
  EXPECT_EQ(child<QPushButton>("parseSchemaButton")->text(), "Разобрать схему");
  EXPECT_EQ(child<QPushButton>("generateSchemaButton")->text(), "Создать схему");
  EXPECT_EQ(child<QPushButton>("browseButton")->text(), "Обзор");
  EXPECT_TRUE(child<QCheckBox>("useEmbeddedSchemaCheckBox")->isChecked());
  EXPECT_TRUE(child<QLineEdit>("schemaFileLineEdit")->isEnabled()) << "until the first click";
  EXPECT_EQ(child<QLabel>("sqlFileLabel")->text(), "sql_file:");
  EXPECT_EQ(child<QLabel>("lastRunLabel")->text(), "Последний запуск: Никогда");
  // Qt shows a busy bar when minimum and maximum are both 0, so a maximum of 100 means rest and 0
  // means a running task.
  EXPECT_EQ(child<QProgressBar>("progressProgressBar")->maximum(), 100) << "at rest";
}

TEST_F(DatabaseSchemaTabTest, TheCheckBoxDisablesAndEmptiesTheEntry) {
  auto* box = child<QCheckBox>("useEmbeddedSchemaCheckBox");
  auto* entry = child<QLineEdit>("schemaFileLineEdit");
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(entry->isEnabled());
  QTest::keyClicks(entry, "mine.sql");
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(entry->text().isEmpty());
  EXPECT_FALSE(entry->isEnabled());
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(entry->isEnabled());
}

TEST_F(DatabaseSchemaTabTest, BrowsePutsTheChosenPathAndCancelKeepsTheEntry) {
  auto* entry = child<QLineEdit>("schemaFileLineEdit");
  entry->setText("kept.sql");
  click("browseButton");
  EXPECT_EQ(entry->text(), "kept.sql") << "cancelled";
  EXPECT_EQ(dialogs->chooser_title, "Select SQL Schema File");
  EXPECT_EQ(dialogs->chooser_filter, "SQL files (*.sql);;All files (*.*)");
  EXPECT_EQ(dialogs->chooser_folder, QDir::current().filePath("docs"));

  dialogs->file_names.push_back("/data/chosen.sql");
  click("browseButton");
  EXPECT_EQ(entry->text(), "/data/chosen.sql");
  EXPECT_TRUE(child<QCheckBox>("useEmbeddedSchemaCheckBox")->isChecked()) << "not touched";
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(DatabaseSchemaTabTest, AMissingFileStopsEveryFileAction) {
  // An empty path is treated like a file that does not exist; its message simply ends after the
  // colon and blank.
  for (const QString& path : {QString(""), QString("nowhere.sql")}) {
    for (const char* button :
         {"executeSchemaButton", "validateSchemaButton", "parseSchemaButton"}) {
      SCOPED_TRACE(path.toStdString() + " " + button);
      dialogs->boxes.clear();
      use_file(path);
      click(button);
      EXPECT_EQ(error_texts(), QStringList{"SQL file not found: " + path});
    }
  }
  // The running total is checked, not the queue length, because a task that was queued and already
  // run would leave the length at 0.
  EXPECT_EQ(queue_->get_status()["statistics"]["total_enqueued"], 0) << "nothing queued";
  EXPECT_TRUE(pane().isEmpty());
  EXPECT_EQ(child<QProgressBar>("progressProgressBar")->maximum(), 100);
}

// A folder exists, so the check for a missing file lets it through. Parsing reads it during the
// click and shows the error; executing only queues a task, so the click succeeds.
TEST_F(DatabaseSchemaTabTest, AFolderPassesTheCheckAndFailsWhereItIsRead) {
  std::filesystem::create_directory("scripts");
  use_file("scripts");
  click("parseSchemaButton");
  QStringList texts = error_texts();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("Error parsing schema: ")) << texts[0].toStdString();
  EXPECT_TRUE(pane().isEmpty()) << "nothing is written";

  // A stopped queue still accepts tasks but does not run them, so the enqueued note stays the only
  // one in the pane.
  ASSERT_TRUE(queue_->stop().ok());
  click("executeSchemaButton");
  EXPECT_EQ(notes(), QStringList{"Database schema execution task enqueued for file: scripts"});
}

TEST_F(DatabaseSchemaTabTest, TheEmbeddedSchemaIsParsedAlthoughTheEntryHoldsAPath) {
  test::write_file("other.sql", "CREATE TABLE other_table (id NUMBER);\n");
  child<QLineEdit>("schemaFileLineEdit")->setText("other.sql");
  click("parseSchemaButton");
  QStringList lines = notes();
  ASSERT_FALSE(lines.isEmpty());
  const std::size_t count = DatabaseSchemaManager().parse_sql_file().size();
  // Guards the comparison below: a parser that found nothing would agree with itself on 0.
  EXPECT_GT(count, 10u);
  EXPECT_EQ(lines[0], QString("Parsed %1 objects from embedded schema:").arg(count));
  EXPECT_TRUE(lines.contains("  SEQUENCE: SEQ_M_VN_LOG (line 1)")) << pane().toStdString();
  EXPECT_FALSE(pane().contains("OTHER_TABLE"));
  EXPECT_TRUE(dialogs->boxes.empty());
}

// Ten independent tables after a view that reads two of them: the view comes
// first in the script and last in the order.
TEST_F(DatabaseSchemaTabTest, ParsingListsObjectsDependenciesAndTheAlignedOrder) {
  // The view names t10 before t01, yet its dependencies are expected as T01, T10: they are listed
  // by name, not in order of appearance.
  std::string script = "CREATE VIEW v_first AS SELECT a.id FROM t10 a JOIN t01 b ON a.id = b.id;\n";
  for (int i = 1; i <= 10; ++i)
    script += QString("CREATE TABLE t%1 (id NUMBER);\n").arg(i, 2, 10, QChar('0')).toStdString();
  test::write_file("schema.sql", script);
  use_file("schema.sql");
  click("parseSchemaButton");

  QStringList expected{"Parsed 11 objects from file: schema.sql:", "  VIEW: V_FIRST (line 1)",
                       "    Dependencies: T01, T10"};
  for (int i = 1; i <= 10; ++i)
    expected << QString("  TABLE: T%1 (line %2)").arg(i, 2, 10, QChar('0')).arg(i + 1);
  // The heading's note begins with a line break. Its stamp is left alone on one line, which
  // notes() turns into an empty string, and the heading follows without a stamp.
  expected << ""
           << "Execution order (11 objects):";
  for (int i = 1; i <= 10; ++i)
    expected << QString("  %1. TABLE: T%2").arg(i, 2).arg(i, 2, 10, QChar('0'));
  expected << "  11. VIEW: V_FIRST";
  EXPECT_EQ(notes(), expected);
  EXPECT_TRUE(pane().contains(kStamp + "\nExecution order")) << "the stamp stands alone";
  EXPECT_TRUE(
      pane().contains("\n" + kStamp + "   9. TABLE: T09\n" + kStamp + "  10. TABLE: T10\n"));
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(DatabaseSchemaTabTest, ACycleGivesANoteAndNoBox) {
  test::write_file("cycle.sql",
                   "CREATE VIEW va AS SELECT * FROM vb;\nCREATE VIEW vb AS SELECT * FROM va;\n");
  use_file("cycle.sql");
  click("parseSchemaButton");
  EXPECT_EQ(notes(),
            (QStringList{"Parsed 2 objects from file: cycle.sql:", "  VIEW: VA (line 1)",
                         "    Dependencies: VB", "  VIEW: VB (line 2)", "    Dependencies: VA",
                         "Could not determine execution order: Circular dependency "
                         "detected in SQL objects"}));
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(DatabaseSchemaTabTest, GenerationListsTheNonBlankLinesBetweenRules) {
  click("generateSchemaButton");
  const std::string script =
      DatabaseSchemaManager().generate_schema_from_model(schema_sample_model());
  ASSERT_NE(script.find("\n\n"), std::string::npos) << "the script has blank lines to drop";
  QStringList expected{"Generated SQL schema from data model:", QString(50, '=')};
  for (const QString& line : QString::fromStdString(script).split('\n'))
    if (!line.trimmed().isEmpty()) expected << line;
  expected << QString(50, '=') << "Schema generation completed successfully";
  EXPECT_EQ(notes(), expected);
  EXPECT_TRUE(pane().contains("\n" + kStamp + "  id NUMBER NOT NULL,\n"))
      << "leading blanks are kept\n"
      << pane().toStdString();
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(DatabaseSchemaTabTest, ExecuteAndValidateQueueTasksAndTheBarStopsWhenTheyEnd) {
  ASSERT_TRUE(queue_->stop().ok());
  click("executeSchemaButton");
  click("validateSchemaButton");
  EXPECT_EQ(queue_->get_queue_length(), 2u);
  EXPECT_EQ(notes(), (QStringList{"Database schema execution task enqueued for embedded schema",
                                  "Database schema validation task enqueued for embedded schema"}));
  EXPECT_EQ(child<QLabel>("lastRunLabel")->text(), "Last run: 2025-03-01 08:00:00");
  auto* bar = child<QProgressBar>("progressProgressBar");
  window->_schedule_gui_updates();
  EXPECT_EQ(bar->maximum(), 0) << "moving while the tasks wait";

  queue_->start();
  ASSERT_TRUE(queue_->wait_idle(30s));
  // The bar changes on a refresh, not when the tasks end, so a second call is needed. Both tasks
  // fail, and the bar stops all the same.
  window->_schedule_gui_updates();
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(queue_->get_status()["statistics"]["total_failed"], 2) << "no database here";
}

}  // namespace
}  // namespace veltrin
