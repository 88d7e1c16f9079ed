// The settings tab through the real window: what its fields show and store.

#include "app/settings_tab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/tooltip.h"
#include "core/mail/message.h"
#include "gui/translations.h"
#include "support/loopback_http.h"
#include "support/peer_process.h"
#include "support/smtp_peers.h"
#include "support/socket_calls.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Drives the settings tab inside a real window and compares what its widgets and recorded message
// boxes show with what settings.ini holds. A test first writes the file, then open() builds the
// window that reads it, and retype() and click() act on the fields as key and mouse events.
// Afterwards stored() reads the file through a separate store and box_texts() lists the boxes. The
// tests share `window`, `tab`, the inherited `dialogs` recorder and settings.ini in the working
// folder, so those that loop over cases renew or clear them between rounds. The mail tests also
// talk to an SMTP peer and run the event loop until the result comes back.
class SettingsTabTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // A test that calls write_settings() again replaces this whole file, which is why those calls
    // repeat the auto_start_server line.
    write_settings("auto_start_server = 0\n");
  }

  // settings.ini with `lines` in its settings section; the rest comes from the defaults.
  static void write_settings(const std::string& lines) {
    test::write_file("settings.ini", "[settings]\n" + lines);
  }

  // Returns void because ASSERT_NE can be used only in such functions. Settings have to be written
  // before this call, or a reload has to follow.
  void open() {
    window = make_window();
    tab = window->findChild<SettingsTab*>();
    ASSERT_NE(tab, nullptr);
  }

  // Widgets are found by object name, the settings key plus a suffix: "port" gives "portLineEdit".
  // Renaming a key or a widget breaks the lookup at run time, not at compile time.
  QLineEdit* entry(const QString& key) { return find<QLineEdit>(key + "LineEdit"); }
  QCheckBox* check_box(const QString& key) { return find<QCheckBox>(key + "CheckBox"); }

  // Searches below the tab only; widgets elsewhere in the window are looked up through `window`. A
  // wrong name is reported with the name itself, and the null pointer still goes back to the
  // caller.
  template <typename Widget>
  Widget* find(const QString& name) {
    auto* widget = tab->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }

  // The mouse events are delivered before mouseClick returns, so a test can check the file and the
  // boxes on the very next line.
  void click(const QString& button) {
    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
  }

  // Replaces the entry's text as an operator would: select all, then type.
  static void retype(QLineEdit* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // Typing replaces a selection, but keyClicks with an empty text sends no key at all. The
    // separate Delete is what makes retype(field, "") empty the entry.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
  }

  // What settings.ini holds now, read by a store of its own.
  static std::string stored(const std::string& key) {
    // A new Config sees what is really in the file, not what the window's store has in memory. The
    // marker keeps an absent key apart from one stored empty, which gives "".
    return Config("settings.ini").get(key).value_or("<missing>");
  }

  // Each box becomes "kind: title | text". A box without text still ends in "| ", so expected
  // values must keep that trailing space.
  std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const auto& box : dialogs->boxes)
      texts.push_back(box.kind + ": " + box.title.toStdString() + " | " + box.text.toStdString());
    return texts;
  }

  void TearDown() override {
    // There is no window when a test was skipped before open(). When a test has already closed the
    // window itself, this is a second call, so _on_closing() has to bear being repeated.
    if (window) window->_on_closing();
  }

  // Runs the window's events until a box shows; whether one did within `bound`.
  bool box_shown_within(std::chrono::seconds bound) {
    // A steady clock keeps the bound right when the system time changes. The wait uses qWait
    // because it runs the event loop; a plain sleep would hold up the events that lead to the box.
    // The final check counts a box that came during the last wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (dialogs->boxes.empty() && std::chrono::steady_clock::now() < deadline) QTest::qWait(20);
    return !dialogs->boxes.empty();
  }

  // Types the mail fields as an operator would, for a plain server on loopback.
  void type_mail_fields(const std::string& port, const std::string& password,
                        const QString& sendto = "ops@hotel.example, duty@hotel.example") {
    retype(entry("sendfrom"), kMailUser);
    retype(entry("sendto"), sendto);
    retype(entry("mailserver"), "127.0.0.1");
    retype(entry("port"), QString::fromStdString(port));
    retype(entry("pwd"), QString::fromStdString(password));
    // Space toggles the box, so it is pressed only when SSL is on. Without the check, a second
    // call for the same window would switch SSL back on.
    if (check_box("ssl")->isChecked()) QTest::keyClick(check_box("ssl"), Qt::Key_Space);
  }

  // Serves as both sender and login name, and the peer's recorded envelope is compared with it in
  // both places.
  static constexpr const char* kMailUser = "hotel@hotel.example";
  // The log is searched for this text and must hold it zero times, so it has to be a string that
  // no ordinary log line contains.
  static constexpr const char* kMailPassword = "Mail-S3cret-91";

  std::unique_ptr<VeltrinGUI> window;
  // Points into `window` and is not owned here. After window.reset() it dangles until open() sets
  // it again.
  SettingsTab* tab = nullptr;
};

TEST_F(SettingsTabTest, FieldsComeInGroupsInTheirOrderWithTheirLabels) {
  open();
  // Shown before any position is read, because the layout places the labels when the window is
  // shown.
  window->show();
  QList<QLabel*> labels = tab->findChildren<QLabel*>();
  // Sorts by height on the screen, so the test checks the order a reader sees and not the order of
  // creation. Global coordinates put labels with different parents on one scale.
  std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) {
    return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
  });
  std::vector<std::string> texts;
  for (QLabel* label : labels) texts.push_back(label->text().toStdString());
  // Five group headings and 22 field labels, 27 texts in all, matched in order and number. The
  // tooltip test counts the same 22 fields, so adding a field means changing both.
  EXPECT_THAT(texts, ElementsAreArray<std::string>({
                         "Настройки Oracle: Settings:",
                         "Строка подключения Oracle::",
                         "Язык NLS::",
                         "Кодировка файла::",
                         "Настройки ExportMailer: Settings:",
                         "Ключ отеля::",
                         "URL::",
                         "URL блоков::",
                         "Отправитель::",
                         "Получатель::",
                         "Оповещения о сбоях::",
                         "Почтовый сервер::",
                         "Порт::",
                         "Пароль::",
                         "Включить SSL:",
                         "Сжимать вложения:",
                         "Автообновление SQL:",
                         "Настройки PriceExport: Settings:",
                         "URL API::",
                         "Токен::",
                         "Месяцы::",
                         "Расширенное логирование:",
                         "Настройки Veltrin: Settings:",
                         "Порт сервера::",
                         "Настройки планировщика: Settings:",
                         "Часы расписания::",
                         "Включить планирование экспорта цен:",
                     }));
  EXPECT_EQ(check_box("ssl")->text(), "Включить SSL");
  EXPECT_EQ(check_box("enable_price_export_scheduling")->text(),
            "Включить планирование экспорта цен");
  EXPECT_EQ(find<QPushButton>("saveApplyButton")->text(), "Сохранить и применить");
  EXPECT_EQ(find<QPushButton>("reloadButton")->text(), "Перезагрузить");
}

// Only the stored text 1 ticks a check box here: "yes", 2 and 0 all leave it clear, and none of
// them raises a message box.
TEST_F(SettingsTabTest, FieldsStartWithTheStoredTextAndCheckBoxesWithTheIntegerOne) {
  write_settings(
      "auto_start_server = 0\nhotel_key = H-17\nssl = 1\ncompress_attachments = yes\n"
      "auto_update_sql = 2\nenable_price_export_scheduling = 0\nmonths = 6\n");
  open();
  EXPECT_EQ(entry("hotel_key")->text(), "H-17");
  EXPECT_EQ(entry("months")->text(), "6");
  EXPECT_TRUE(check_box("ssl")->isChecked());
  EXPECT_FALSE(check_box("compress_attachments")->isChecked()) << "'yes' is not the integer 1";
  EXPECT_FALSE(check_box("auto_update_sql")->isChecked());
  EXPECT_FALSE(check_box("enable_price_export_scheduling")->isChecked());
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(SettingsTabTest, SavingStoresCheckBoxesAsOneOrZeroAndEntriesAsTyped) {
  write_settings("auto_start_server = 0\nssl = 0\nhotel_key = H-17\n");
  open();
  // The file starts with ssl = 0, so one toggle must store 1. The later toggle and save must bring
  // back 0.
  QTest::keyClick(check_box("ssl"), Qt::Key_Space);
  retype(entry("hotel_key"), "");
  retype(entry("server_port"), "8123");
  retype(entry("pwd"), "s3cret pass");
  click("saveApplyButton");

  EXPECT_EQ(stored("ssl"), "1");
  EXPECT_EQ(stored("hotel_key"), "") << "an empty entry is stored empty";
  EXPECT_EQ(stored("server_port"), "8123");
  EXPECT_EQ(stored("pwd"), "s3cret pass");
  EXPECT_EQ(window->config().get("hotel_key"), "") << "through the window's own store";
  // The intake is not running in this test, so the box says on which port it will be started. With
  // a running intake the wording is about a restart, as the next test checks.
  EXPECT_THAT(box_texts(), ElementsAreArray<std::string>(
                               {"information: Настройки сохранены успешно! | Сервер будет "
                                "запущен на порту 8123"}));

  QTest::keyClick(check_box("ssl"), Qt::Key_Space);
  click("saveApplyButton");
  EXPECT_EQ(stored("ssl"), "0");
  // The boxes were not cleared after the first save, so two means one for each save.
  EXPECT_EQ(dialogs->boxes.size(), 2u);
}

// "Сохранить и применить" moves a running intake to the new port at once; a
// port it cannot open leaves it where it was, and the settings say so too.
TEST_F(SettingsTabTest, ASavedServerPortMovesTheRunningIntakeOrSaysWhyNot) {
  open();
  ASSERT_TRUE(window->services().start_server());
  // The reference is held across both saves, so the test relies on the same server object
  // surviving a change of port.
  VeltrinHTTPServer& server = window->services().http_server();
  const int free_port = test::unused_port();
  retype(entry("server_port"), QString::number(free_port));
  click("saveApplyButton");
  EXPECT_THAT(box_texts(), ElementsAreArray<std::string>(
                               {"information: Настройки сохранены успешно! | Сервер "
                                "перезапущен на порту " +
                                std::to_string(free_port)}));
  EXPECT_TRUE(server.is_running());
  EXPECT_EQ(server.port(), free_port);
  // A real request shows that the port answers; is_running() and port() are merely the server's
  // own account.
  EXPECT_EQ(test::http_get(free_port, "/ping").status, 200);
  // Called directly so that the port label is brought up to date now, without waiting for it.
  window->_schedule_gui_updates();
  EXPECT_EQ(window->findChild<QLabel*>("portLabel")->text(),
            "Порт:: " + QString::number(free_port));

  HttpServerParts parts;
  parts.config = window->services().settings();
  parts.loading = price_loading();
  // Plays the other program: while it listens, its port cannot be opened a second time. The port
  // number is read after start().
  VeltrinHTTPServer other_program(0, 1, parts);
  ASSERT_TRUE(other_program.start());
  const int taken = other_program.port();
  dialogs->boxes.clear();
  retype(entry("server_port"), QString::number(taken));
  click("saveApplyButton");
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  const std::string box = box_texts()[0];
  // Compared up to the opening bracket, which leaves the system's reason inside it unchecked.
  EXPECT_TRUE(box.starts_with("warning: Порт сервера не изменён | Настройки сохранены, но сервер "
                              "остался на порту " +
                              std::to_string(free_port) + ": порт " + std::to_string(taken) +
                              " открыть не удалось ("))
      << box;
  EXPECT_TRUE(server.is_running());
  EXPECT_EQ(server.port(), free_port);
  EXPECT_EQ(test::http_get(free_port, "/ping").status, 200);
  // The entry held the taken port when it was saved, yet the file must name the port still in use.
  // Otherwise the stored setting and the running server would disagree.
  EXPECT_EQ(stored("server_port"), std::to_string(free_port)) << "the port it runs on is kept";
  (void)other_program.stop();
  // Closes the window while the test's local objects still exist; TearDown() then calls it once
  // more.
  window->_on_closing();
}

TEST_F(SettingsTabTest, MaskedFieldsNeverShowTheirContent) {
  write_settings(
      "auto_start_server = 0\noracleconnectstring = pms/Tiger77@sandbox:pms.db\n"
      "pwd = MailSecret\ntoken = ApiToken42\n");
  open();
  struct Case {
    const char* key;
    const char* secret;
  };
  for (const Case& c : {Case{"oracleconnectstring", "pms/Tiger77@sandbox:pms.db"},
                        Case{"pwd", "MailSecret"}, Case{"token", "ApiToken42"}}) {
    SCOPED_TRACE(c.key);
    QLineEdit* field = entry(c.key);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // text() returns the real content, while displayText() returns what is drawn. Masking must
    // change only the second, or a save would store the mask.
    EXPECT_EQ(field->text(), c.secret) << "edited and stored like any other entry";
    EXPECT_FALSE(field->displayText().contains("Tiger77") ||
                 field->displayText().contains("Secret") || field->displayText().contains("Token"));
    // A character just typed must be masked at once. This tells Password mode from
    // PasswordEchoOnEdit, which shows the text during editing.
    QTest::keyClicks(field, "X");
    EXPECT_FALSE(field->displayText().contains('X'));
  }
  // An ordinary field for contrast, so masking every entry would fail the test.
  EXPECT_EQ(entry("nls_lang")->echoMode(), QLineEdit::Normal);
}

TEST_F(SettingsTabTest, ARefusedValueSaysWhichAndWhyAndStoresNothingOfThatSave) {
  const std::string before = "auto_start_server = 0\nhotel_key = OLD\nport = 465\nmonths = 6\n";
  struct Case {
    const char* key;
    const char* value;
    std::string message_start;
  };
  // Each message is given only as far as the test compares it, since the check is on its start.
  // 70000 is a whole number but lies above 65535, so the port rule covers the range as well as the
  // form.
  const Case cases[] = {
      {"server_port", "abc",
       "Ошибка сохранения настроек: Порт сервера: «abc» — нужно целое число от 1 до 65535"},
      {"port", "70000", "Ошибка сохранения настроек: Порт: «70000» — нужно целое число"},
      {"schedule_hours", "8,24", "Ошибка сохранения настроек: Часы расписания: «8,24» — нужны"},
      {"sendto", "ops hotel", "Ошибка сохранения настроек: Получатель: «ops hotel» — нужен адрес"},
      {"alert_to", "duty at hotel",
       "Ошибка сохранения настроек: Оповещения о сбоях: «duty at hotel» — нужен адрес"},
      // The store's own refusal: a lone percent sign in a field without a rule.
      {"nls_lang", "46%5", "Ошибка сохранения настроек: Cannot store the value of 'nls_lang'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    window.reset();  // one window per folder at a time
    write_settings(before);
    open();
    // The recorder outlives the window, so boxes from an earlier round or from opening must go
    // before the count below.
    dialogs->boxes.clear();
    retype(entry("hotel_key"), "NEW");  // a good field before the refused one
    retype(entry(c.key), c.value);
    retype(entry("months"), "9");  // and one after it
    click("saveApplyButton");

    // hotel_key and months are good values on either side of the refused one. Both staying old
    // shows that a refusal holds back the whole save, not just the fields after it.
    EXPECT_EQ(stored("hotel_key"), "OLD") << "nothing of the save is stored";
    EXPECT_EQ(stored("months"), "6");
    ASSERT_EQ(dialogs->boxes.size(), 1u) << "no success box after the error";
    EXPECT_EQ(dialogs->boxes[0].kind, "error");
    EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
    EXPECT_THAT(dialogs->boxes[0].text.toStdString(), StartsWith(c.message_start));
  }
}

// alert_to is in no defaults: an empty field adds no key to a file without
// one, while a key that is there is stored as typed, emptied too.
TEST_F(SettingsTabTest, AlertToIsWrittenWhenTypedOrAlreadyStoredAndLeftOutWhenEmptyAndAbsent) {
  struct Case {
    const char* stored_line;  // "" : the file has no alert_to
    const char* typed;
    const char* expected;  // what the file holds afterwards
  };
  // Covers the four combinations: absent and left empty, absent and typed, stored and emptied,
  // stored and changed. Only the first leaves the key out; the third keeps it with an empty value.
  const Case cases[] = {
      {"", "", "<missing>"},
      {"", "duty@hotel.example", "duty@hotel.example"},
      {"alert_to = duty@hotel.example\n", "", ""},
      {"alert_to = duty@hotel.example\n", "it@hotel.example, duty@hotel.example",
       "it@hotel.example, duty@hotel.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored_line) + " typed: " + c.typed);
    window.reset();
    write_settings(std::string("auto_start_server = 0\nhotel_key = OLD\n") + c.stored_line);
    open();
    EXPECT_EQ(entry("alert_to")->text().toStdString(),
              c.stored_line[0] ? "duty@hotel.example" : "");
    EXPECT_EQ(stored("alert_to"), c.stored_line[0] ? "duty@hotel.example" : "<missing>")
        << "completing the file with the defaults adds no alert_to";
    retype(entry("alert_to"), c.typed);
    // Changing a second field proves that the save took place, even in the round where alert_to
    // must stay missing.
    retype(entry("hotel_key"), "NEW");
    dialogs->boxes.clear();
    click("saveApplyButton");

    EXPECT_EQ(stored("alert_to"), c.expected);
    EXPECT_EQ(stored("hotel_key"), "NEW");
    // The text after the bar is empty because the server port was not touched; saves that change
    // it name the port there.
    EXPECT_THAT(box_texts(),
                ElementsAreArray<std::string>({"information: Настройки сохранены успешно! | "}));
  }
}

TEST_F(SettingsTabTest, ReloadTakesTheFileAfreshAndReadsDeeperLoggingAsAnInteger) {
  write_settings("auto_start_server = 0\ndeeper_logging = true\nhotel_key = H-17\nssl = 0\n");
  open();
  EXPECT_EQ(entry("deeper_logging")->text(), "true") << "the stored text at start-up";
  // Kept to compare the pointer after the reload: the store must be refreshed in place, since
  // other holders share it.
  const std::shared_ptr<Config> before = window->config_instance();

  // Another writer changes the file; unsaved edits in the tab are discarded.
  Config other("settings.ini");
  other.set("hotel_key", "H-99");
  other.set("ssl", "1");
  // This edit is never saved, so the reload has to replace it with the file's value.
  retype(entry("months"), "11");
  click("reloadButton");

  EXPECT_EQ(window->config_instance(), before) << "the one store, read afresh";
  EXPECT_EQ(window->config().get("hotel_key"), "H-99");
  EXPECT_EQ(entry("hotel_key")->text(), "H-99");
  EXPECT_TRUE(check_box("ssl")->isChecked());
  // Compared with whatever the file holds, because this test does not write months itself and the
  // value comes from the defaults.
  EXPECT_EQ(entry("months")->text(), QString::fromStdString(stored("months")));
  EXPECT_EQ(entry("deeper_logging")->text(), "0") << "'true' is not the integer 1";
  EXPECT_EQ(stored("deeper_logging"), "true") << "reloading writes nothing";
  EXPECT_THAT(box_texts(),
              ElementsAreArray<std::string>({"information: Настройки перезагружены успешно! | "}));

  other.set("deeper_logging", "1");
  click("reloadButton");
  // With the earlier "true" shown as 0, this shows the other side of the integer reading: a stored
  // 1 stays 1.
  EXPECT_EQ(entry("deeper_logging")->text(), "1");
}

// One key has two readings on reload. For "true" the tab's entry shows 0, as the previous test
// checks, while the price export check box reads a boolean and is ticked.
TEST_F(SettingsTabTest, ReloadSetsThePriceExportCheckBoxFromTheSettingReadAsABoolean) {
  write_settings("auto_start_server = 0\ndeeper_logging = true\n");
  open();
  // Looked up from the window, not through find(), which searches the settings tab alone.
  auto* price_export_box = window->findChild<QCheckBox*>("deeperLoggingCheckBox");
  ASSERT_NE(price_export_box, nullptr);
  // Cleared first, so a tick afterwards can come only from the reload.
  window->set_price_export_deeper_logging(false);
  click("reloadButton");
  EXPECT_TRUE(price_export_box->isChecked()) << "'true' is a boolean true";
  EXPECT_EQ(stored("deeper_logging"), "true") << "setting the box writes nothing";

  Config("settings.ini").set("deeper_logging", "off");
  click("reloadButton");
  EXPECT_FALSE(price_export_box->isChecked());
}

TEST_F(SettingsTabTest, EveryFieldButBlockUrlShowsItsTooltipOnPointerEntry) {
  open();
  int fields = 0;
  for (QWidget* field : tab->findChildren<QWidget*>()) {
    QString key = field->objectName();
    if (!key.endsWith("LineEdit") && !key.endsWith("CheckBox")) continue;
    key.chop(8);  // "LineEdit" and "CheckBox" alike
    SCOPED_TRACE(key.toStdString());
    // Counted before the block-url exception, so the total below covers the field without a
    // tooltip too.
    ++fields;
    auto* tooltip = field->findChild<HoverTooltip*>();
    if (key == "block-url") {
      EXPECT_EQ(tooltip, nullptr);
      continue;
    }
    ASSERT_NE(tooltip, nullptr);
    // The event is built and sent by hand, so the test does not depend on where a real pointer is.
    // sendEvent() returns after it is handled, which means the tooltip must appear without a
    // delay.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(100, 100));
    QApplication::sendEvent(field, &enter);
    ASSERT_NE(tooltip->current(), nullptr);
    auto* label = tooltip->current()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), get_tooltip(key.toStdString()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(field, &leave);
    // The tooltip has to go when the pointer leaves, or tooltips would pile up from field to
    // field.
    EXPECT_EQ(tooltip->current(), nullptr);
  }
  // Guards the loop itself: if the object names changed and nothing matched, every check above
  // would be skipped unnoticed. The 22 are 21 fields with a tooltip and block-url.
  EXPECT_EQ(fields, 22);
}

TEST_F(SettingsTabTest, ASettingThatCannotBeReadShowsTheReloadErrorAndTheWindowGoesOn) {
  // A percent reference to a key that does not exist cannot be resolved.
  write_settings("auto_start_server = 0\nhotel_key = H-%(missing)s\n");
  open();
  // The error comes up while the window is being opened, as one box, and the window stays usable
  // for the reload below.
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_THAT(dialogs->boxes[0].text.toStdString(),
              StartsWith("Ошибка перезагрузки настроек: The value of 'hotel_key'"));
  EXPECT_EQ(entry("oracleconnectstring")->text(),
            QString::fromStdString(stored("oracleconnectstring")))
      << "fields before the unreadable one are filled";

  // Adds the key to the file as it now stands, keeping what opening the window wrote there. The
  // reference then resolves, and H-%(missing)s reads as H-X.
  test::write_file("settings.ini", test::read_file("settings.ini") + "missing = X\n");
  click("reloadButton");
  EXPECT_EQ(entry("hotel_key")->text(), "H-X");
}

// The saved settings point elsewhere: only the fields as typed reach the server.
TEST_F(SettingsTabTest, ATestMailGoesWithTheUnsavedFieldsOffTheWindowThreadAndSaysSo) {
  if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  // The peer's delayed replies keep the mail under way while the test looks at the button and the
  // still empty list of boxes. With instant replies those checks could come too late.
  test::SmtpPeer server(folder.path() / "smtp", "plain", nullptr, kMailUser, kMailPassword, 220,
                        {"--reply-delay", "0.5"});
  write_settings("auto_start_server = 0\nmailserver = saved.invalid\nport = 1\n");
  open();
  // Read after open(), because opening completes the file with defaults; an earlier copy would
  // differ even though nothing was saved.
  const std::string before = test::read_file("settings.ini");
  type_mail_fields(std::to_string(server.port()), kMailPassword);
  QPushButton* button = find<QPushButton>("testMailButton");
  EXPECT_EQ(button->text(), "Отправить тестовое письмо");

  click("testMailButton");
  EXPECT_FALSE(button->isEnabled()) << "disabled while the mail is on its way";
  EXPECT_TRUE(dialogs->boxes.empty()) << "the window's thread did not wait for the server";
  ASSERT_TRUE(box_shown_within(std::chrono::seconds(30)));

  EXPECT_THAT(box_texts(), ElementsAreArray<std::string>(
                               {"information: Тестовое письмо отправлено | Тестовое письмо "
                                "отправлено: ops@hotel.example, duty@hotel.example"}));
  EXPECT_TRUE(button->isEnabled());
  ASSERT_EQ(server.envelopes().size(), 1u);
  // The recipient field is split at its comma into two addresses. The login equals the sender, and
  // tls is false because type_mail_fields() cleared the SSL box.
  EXPECT_EQ(nlohmann::json::parse(server.envelopes()[0]),
            nlohmann::json({{"from", kMailUser},
                            {"to", {"ops@hotel.example", "duty@hotel.example"}},
                            {"login", kMailUser},
                            {"tls", false}}));
  // The line breaks on both sides make this match a whole header line, with the subject in its
  // encoded form.
  EXPECT_NE(server.messages()[0].find(
                "\r\nSubject: " + encode_header_value(get_text("test_mail_subject")) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(test::read_file("settings.ini"), before) << "nothing was saved";
  EXPECT_TRUE(log_file.contains(
      "INFO", "[GUI] Email sent successfully to ops@hotel.example, duty@hotel.example"));
  EXPECT_EQ(log_file.count_containing(kMailPassword), 0);
}

TEST_F(SettingsTabTest, TheTestMailGoesToTheAlertAddressWhenThereIsOne) {
  if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  test::SmtpPeer server(folder.path() / "smtp", "plain", nullptr, kMailUser, kMailPassword);
  open();
  // The recipient field gets a different address, so the envelope shows which field was used:
  // alert_to replaces sendto and is not added to it.
  type_mail_fields(std::to_string(server.port()), kMailPassword, "reports@hotel.example");
  retype(entry("alert_to"), "duty@hotel.example");
  click("testMailButton");
  ASSERT_TRUE(box_shown_within(std::chrono::seconds(30)));
  EXPECT_THAT(box_texts(), ElementsAreArray<std::string>(
                               {"information: Тестовое письмо отправлено | Тестовое письмо "
                                "отправлено: duty@hotel.example"}));
  ASSERT_EQ(server.envelopes().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(server.envelopes()[0])["to"],
            nlohmann::json::array({"duty@hotel.example"}));
}

TEST_F(SettingsTabTest, AFailedTestMailShowsItsReasonInTheErrorBoxWithoutThePassword) {
  if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  test::SmtpPeer server(folder.path() / "smtp", "plain", nullptr, kMailUser, kMailPassword);
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* what;
    std::string port;
    std::string password;
    QString sendto;
    std::string box_start;
    std::string box_end;
    // False when a field rule refuses the value before any sending starts; the mailer then logs
    // nothing to compare with.
    bool reaches_the_mailer;
  };
  const std::string prefix = "Ошибка отправки тестового письма: ";
  // Wording between box_start and box_end is left open. An empty box_end matches any ending. The
  // last round is stopped by the port rule, the others by the mailer.
  const Case cases[] = {
      {"nothing listening", std::to_string(test::unused_port()), kMailPassword, "ops@hotel.example",
       prefix + "Unexpected error sending email: ", "Couldn't connect to server", true},
      {"wrong password", port, "Wrong-Pw-77", "ops@hotel.example",
       prefix + "SMTP authentication failed: 535", "", true},
      {"no recipient", port, kMailPassword, "", prefix + "Missing required email configuration", "",
       true},
      {"port refused by its rule", "70000", kMailPassword, "ops@hotel.example",
       prefix + "Порт: «70000» — нужно целое число от 1 до 65535", "", false},
  };
  // One window serves all the rounds, so each must fill in every mail field again; a wrong
  // password left from one round would spoil the next.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs->boxes.clear();
    type_mail_fields(c.port, c.password, c.sendto);
    click("testMailButton");
    ASSERT_TRUE(box_shown_within(std::chrono::seconds(30)));

    ASSERT_EQ(dialogs->boxes.size(), 1u);
    const RecordingDialogs::Box& box = dialogs->boxes[0];
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, "Ошибка");
    EXPECT_THAT(box.text.toStdString(), StartsWith(c.box_start));
    EXPECT_THAT(box.text.toStdString(), ::testing::EndsWith(c.box_end));
    EXPECT_FALSE(box.text.contains(QString::fromStdString(c.password)));
    if (c.reaches_the_mailer) {
      // The reason shown is the first line the mailer logged for this send.
      std::vector<std::string> errors = log_file.messages("ERROR");
      // Cutting off the prefix leaves the bare reason, which must equal a logged error after
      // "[GUI] ". The cut counts bytes, which fits because both strings are UTF-8.
      EXPECT_THAT(errors,
                  ::testing::Contains("[GUI] " + box.text.toStdString().substr(prefix.size())));
    }
    // The button has to come back after a failure too, or the next round's click would do nothing.
    EXPECT_TRUE(find<QPushButton>("testMailButton")->isEnabled());
    EXPECT_EQ(log_file.count_containing(c.password), 0);
  }
  // Checked once after all rounds: neither the refused login nor the missing recipient may leave a
  // message with the peer.
  EXPECT_TRUE(server.messages().empty());
}

}  // namespace
}  // namespace veltrin
