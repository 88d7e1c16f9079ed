// The IP management tab through the real window, over a real IP manager and
// its ip_access.json.

#include "app/ip_management_tab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <regex>

#include "support/fixed_clock.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace veltrin {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Four addresses: a full record, one lacking last_seen and last_request_type,
// a restricted one and one of another status.
const Json kFourAddresses = Json::parse(R"({
  "global_access": "restricted",
  "ips": {
    "10.0.0.1": {"status": "allowed", "first_seen": "2024-03-01T08:00:00Z",
                 "last_seen": "2024-03-02T09:30:00.250000Z", "request_count": 12,
                 "last_request_type": "POST"},
    "10.0.0.2": {"status": "allowed", "first_seen": "2024-03-01T08:05:00Z", "request_count": 0},
    "10.0.0.3": {"status": "restricted", "first_seen": "2024-03-01T08:10:00Z",
                 "last_seen": "2024-03-01T08:10:00Z", "request_count": 1,
                 "last_request_type": "GET"},
    "2001:db8::4": {"status": "paused", "request_count": 3}
  }
})");

// Tests write an ip_access.json, open the window, act on the widgets and then compare what each
// place holds: the table, the file, the IP manager and the tab's notes in the log. The window is
// built by each test and not in SetUp, because the file has to be there first.
class IpManagementTabTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    test::write_file("settings.ini", "[settings]\nauto_start_server = 0\n");
  }

  // The window stays null until a test builds it, and TearDown also runs after a test that never
  // got that far.
  void TearDown() override {
    if (window) window->_on_closing();
  }

  void open(const Json& data) {
    test::write_file("ip_access.json", data.dump());
    open();
  }

  void open() {
    make();
    show_tab();
  }

  // The window, not shown yet.
  void make() {
    window = make_window();
    tab = window->findChild<IpManagementTab*>();
    ASSERT_NE(tab, nullptr);
    table = tab->findChild<QTreeWidget*>("ipTreeWidget");
    ASSERT_NE(table, nullptr);
  }

  // Shows the window with the IP tab in front.
  void show_tab() {
    window->show();
    // Bringing the tab forward for the first time is what fills its table.
    window->findChild<QTabWidget*>()->setCurrentWidget(tab);
  }

  // Relies on the first page not being the IP tab.
  void show_other_tab() { window->findChild<QTabWidget*>()->setCurrentIndex(0); }

  void type_address(const QString& text) {
    auto* entry = tab->findChild<QLineEdit*>("addressLineEdit");
    ASSERT_NE(entry, nullptr);
    // A rejected address stays in the entry, so typing without clearing would append to it. With
    // an empty text no key is sent and the entry stays empty.
    entry->clear();
    QTest::keyClicks(entry, text);
  }
  QString typed_address() const { return tab->findChild<QLineEdit*>("addressLineEdit")->text(); }

  QAbstractButton* button(const char* name) {
    auto* found = tab->findChild<QAbstractButton*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }

  std::vector<std::string> rows() const {
    std::vector<std::string> shown;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
      QStringList cells;
      for (int column = 0; column < table->columnCount(); ++column)
        cells << table->topLevelItem(row)->text(column);
      shown.push_back(cells.join(" | ").toStdString());
    }
    return shown;
  }

  std::string count_text() const {
    return tab->findChild<QLabel*>("countLabel")->text().toStdString();
  }

  // Rows count from 0 and must exist, since topLevelItem() gives null past the end. Several can be
  // picked at once only because the table uses extended selection.
  void select_rows(std::initializer_list<int> picked) {
    table->clearSelection();
    for (int row : picked) table->topLevelItem(row)->setSelected(true);
  }

  // Reads the file again at each call, so it shows what was saved and not what the manager holds
  // in memory.
  Json stored_ips() { return Json::parse(test::read_file("ip_access.json"))["ips"]; }

  std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const auto& box : dialogs->boxes)
      texts.push_back(box.kind + ": " + box.title.toStdString() + " | " + box.text.toStdString());
    return texts;
  }

  // The tab's notes, told from the manager's own records by their time stamp.
  std::vector<std::string> notes() {
    static const std::regex kNote(R"(\[IPMANAGER\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - .*)");
    std::vector<std::string> found;
    for (const std::string& message : log_file.messages("INFO"))
      if (std::regex_match(message, kNote)) found.push_back(message);
    return found;
  }

  std::unique_ptr<VeltrinGUI> window;
  // Both belong to the window's widget tree and stay valid only as long as window does; make()
  // sets them.
  IpManagementTab* tab = nullptr;
  QTreeWidget* table = nullptr;
};

TEST_F(IpManagementTabTest, NoAddressesGiveAnEmptyTableAndZeroCounts) {
  make();
  QStringList headings;
  for (int column = 0; column < table->columnCount(); ++column) {
    headings << table->headerItem()->text(column);
    EXPECT_EQ(table->columnWidth(column), 120) << "before the last one stretches when shown";
  }
  show_tab();
  EXPECT_EQ(table->topLevelItemCount(), 0);
  EXPECT_EQ(count_text(), "Total IPs: 0 | Allowed: 0 | Restricted: 0");
  EXPECT_EQ(headings.join(" | ").toStdString(),
            "IP адрес | Статус | Последнее посещение | Запросы | Последний запрос");
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
  // No ip_access.json was written, so this is the mode that holds without stored data.
  EXPECT_TRUE(button("allowedRadioButton")->isChecked());
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(IpManagementTabTest, RowsFollowTheManagersOrderWithNeverAndNAForMissingFields) {
  open(kFourAddresses);
  EXPECT_THAT(rows(), ElementsAre("10.0.0.1 | allowed | 2024-03-02T09:30:00.250000Z | 12 | POST",
                                  "10.0.0.2 | allowed | Never | 0 | N/A",
                                  "10.0.0.3 | restricted | 2024-03-01T08:10:00Z | 1 | GET",
                                  "2001:db8::4 | paused | Never | 3 | N/A"));
  EXPECT_EQ(count_text(), "Total IPs: 4 | Allowed: 2 | Restricted: 2");
  EXPECT_TRUE(button("restrictedRadioButton")->isChecked());
  EXPECT_FALSE(button("allowedRadioButton")->isChecked());
  EXPECT_TRUE(notes().empty()) << "setting the mode buttons runs no handler";
}

TEST_F(IpManagementTabTest, ToggleActsOnTheTopmostSelectedRowOnly) {
  test::FixedLocalClock clock(2024, 3, 5, 14, 7, 9);
  open(kFourAddresses);
  // Row 4 first, then row 2: the order of picking must not matter.
  select_rows({3, 1});
  click("toggleSelectedButton");

  EXPECT_EQ(stored_ips()["10.0.0.2"]["status"], "restricted");
  EXPECT_EQ(stored_ips()["2001:db8::4"]["status"], "paused");
  EXPECT_EQ(rows()[1], "10.0.0.2 | restricted | Never | 0 | N/A") << "the table was refreshed";
  EXPECT_EQ(count_text(), "Total IPs: 4 | Allowed: 1 | Restricted: 3");
  EXPECT_TRUE(dialogs->boxes.empty());
  EXPECT_THAT(notes(), ElementsAre("[IPMANAGER] 2024-03-05 14:07:09 - IP 10.0.0.2 status "
                                   "changed to: restricted"));
}

TEST_F(IpManagementTabTest, ToggleMakesAllowedRestrictedAndEveryOtherStatusAllowed) {
  open(kFourAddresses);
  struct Case {
    int row;
    const char* address;
    const char* expected;
  };
  for (const Case& c : {Case{0, "10.0.0.1", "restricted"}, Case{2, "10.0.0.3", "allowed"},
                        Case{3, "2001:db8::4", "allowed"}}) {
    SCOPED_TRACE(c.address);
    select_rows({c.row});
    click("toggleSelectedButton");
    EXPECT_EQ(stored_ips()[c.address]["status"], c.expected);
  }
}

TEST_F(IpManagementTabTest, WithoutASelectionToggleAndRemoveOnlyWarn) {
  open(kFourAddresses);
  // The whole file text is kept, so even a save that rewrites the same data in another form would
  // show.
  const std::string before = test::read_file("ip_access.json");
  click("toggleSelectedButton");
  click("removeSelectedButton");
  EXPECT_THAT(box_texts(), ElementsAre("warning: Пожалуйста, выберите IP адрес для переключения | "
                                       "Пожалуйста, выберите IP адрес для переключения",
                                       "warning: Пожалуйста, выберите IP адрес для удаления | "
                                       "Пожалуйста, выберите IP адрес для удаления"));
  EXPECT_EQ(test::read_file("ip_access.json"), before);
}

TEST_F(IpManagementTabTest, RemovingAsksAndRemovesOnlyOnYes) {
  test::FixedLocalClock clock(2024, 3, 5, 14, 7, 9);
  open(kFourAddresses);
  select_rows({2});
  dialogs->answers = {false};
  click("removeSelectedButton");
  EXPECT_TRUE(stored_ips().contains("10.0.0.3"));

  select_rows({2});
  dialogs->answers = {true};
  click("removeSelectedButton");
  EXPECT_FALSE(stored_ips().contains("10.0.0.3"));
  EXPECT_EQ(table->topLevelItemCount(), 3);
  EXPECT_THAT(box_texts(), ElementsAre("question: Удалить IP из отслеживания? | "
                                       "Удалить IP из отслеживания? 10.0.0.3?",
                                       "question: Удалить IP из отслеживания? | "
                                       "Удалить IP из отслеживания? 10.0.0.3?"));
  // Only the confirmed removal leaves a note, although the question was asked twice.
  EXPECT_THAT(notes(),
              ElementsAre("[IPMANAGER] 2024-03-05 14:07:09 - IP 10.0.0.3 removed from tracking"));
}

TEST_F(IpManagementTabTest, ChoosingAModeStoresItAndNotesIt) {
  test::FixedLocalClock clock(2024, 3, 5, 14, 7, 9);
  // There is no file, so the mode starts as allowed. Restricted has to be chosen first: pressing
  // the button that is already chosen would change nothing.
  open();
  // Space works whatever the button's width is, while a mouse click in the middle of a wide radio
  // button can miss its circle and text.
  QTest::keyClick(button("restrictedRadioButton"), Qt::Key_Space);
  EXPECT_EQ(Json::parse(test::read_file("ip_access.json"))["global_access"], "restricted");
  QTest::keyClick(button("allowedRadioButton"), Qt::Key_Space);
  // The first change is checked in the file and this one in the manager, so both the saved and the
  // live mode are covered.
  EXPECT_EQ(ip_manager_->get_all_ips()["global_access"], "allowed");
  EXPECT_THAT(notes(), ElementsAre("[IPMANAGER] 2024-03-05 14:07:09 - Global access mode "
                                   "changed to: restricted",
                                   "[IPMANAGER] 2024-03-05 14:07:09 - Global access mode "
                                   "changed to: allowed"));
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(IpManagementTabTest, ExportWritesRfc4180CsvWithEmptyFieldsForMissingOnes) {
  test::FixedLocalClock clock(2024, 3, 5, 14, 7, 9);
  Json data = kFourAddresses;
  // Holds a comma and quotes, so the field has to be put in quotes with the inner ones doubled:
  // POST, "bulk" becomes "POST, ""bulk""" in the file.
  data["ips"]["10.0.0.1"]["last_request_type"] = "POST, \"bulk\"";
  open(data);

  click("exportListButton");  // cancelled: no answer queued
  EXPECT_TRUE(dialogs->boxes.empty());
  EXPECT_EQ(dialogs->chooser_filter, "CSV files (*.csv);;All files (*.*)");
  EXPECT_EQ(dialogs->saved_suffix, ".csv");

  const std::string file = (folder.path() / "addresses.csv").string();
  dialogs->file_names = {QString::fromStdString(file)};
  click("exportListButton");
  EXPECT_EQ(test::read_file(file),
            "IP Address,Status,First Seen,Last Seen,Request Count,Last Request Type\r\n"
            "10.0.0.1,allowed,2024-03-01T08:00:00Z,2024-03-02T09:30:00.250000Z,12,"
            "\"POST, \"\"bulk\"\"\"\r\n"
            "10.0.0.2,allowed,2024-03-01T08:05:00Z,,0,\r\n"
            "10.0.0.3,restricted,2024-03-01T08:10:00Z,2024-03-01T08:10:00Z,1,GET\r\n"
            "2001:db8::4,paused,,,3,\r\n");
  EXPECT_THAT(box_texts(), ElementsAre("information: Экспорт списка | Экспорт списка " + file));
  EXPECT_THAT(notes(),
              ElementsAre("[IPMANAGER] 2024-03-05 14:07:09 - IP list exported to " + file));
}

TEST_F(IpManagementTabTest, FailuresShowTheirBoxesAndTheTabGoesOn) {
  Json data = kFourAddresses;
  // The new key goes to the end of the ordered map, so this record becomes row 4. It is loaded and
  // listed like the others, and the address is refused when the tab tries to change it.
  data["ips"]["not-an-address"] = {{"status", "allowed"}};
  open(data);
  select_rows({4});
  click("toggleSelectedButton");
  // The folder does not exist, so the file cannot be opened; the export reports that and does not
  // create the folder.
  dialogs->file_names = {"missing-folder/list.csv"};
  click("exportListButton");

  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
  EXPECT_EQ(dialogs->boxes[0].text, "Error toggling IP status: Invalid IP address: not-an-address");
  EXPECT_THAT(dialogs->boxes[1].text.toStdString(), StartsWith("Ошибка экспорта списка IP: "));
  EXPECT_FALSE(std::filesystem::exists("missing-folder"));
  EXPECT_EQ(table->topLevelItemCount(), 5);
}

TEST_F(IpManagementTabTest, TheTableIsFilledWhenTheTabIsFirstShownAndOnlyThen) {
  test::write_file("ip_access.json", kFourAddresses.dump());
  make();
  window->show();
  EXPECT_EQ(table->topLevelItemCount(), 0) << "another tab is in front";
  // The file says restricted, but the buttons, like the table, are set only when the tab is first
  // shown.
  EXPECT_TRUE(button("allowedRadioButton")->isChecked());

  window->findChild<QTabWidget*>()->setCurrentWidget(tab);
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_TRUE(button("restrictedRadioButton")->isChecked());
  EXPECT_EQ(count_text(), "Total IPs: 4 | Allowed: 2 | Restricted: 2");

  // A later show keeps the table; the refresh button reads the manager again.
  ip_manager_->set_ip_status("10.0.0.9", "allowed");
  show_other_tab();
  show_tab();
  // The address was added through the manager and not through the tab, so the tab learns of it
  // only by reading again.
  EXPECT_EQ(rows().size(), 4u);
  click("refreshIpListButton");
  EXPECT_EQ(rows().size(), 5u);
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(IpManagementTabTest, AnAddedAddressGetsItsStatusAndARestrictedModeLetsAnAllowedOneIn) {
  test::FixedLocalClock clock(2024, 3, 5, 14, 7, 9);
  open(kFourAddresses);
  ASSERT_FALSE(ip_manager_->is_ip_allowed("10.0.0.9")) << "the mode is restricted";
  struct Case {
    const char* typed;
    const char* button;
    const char* address;
    const char* status;
    // What is_ip_allowed() must answer once the address has this status, while the global mode is
    // restricted.
    bool let_in;
  };
  // The cases build on each other in one window. The blanks around the first address are dropped
  // before it is stored.
  const Case cases[] = {
      {" 10.0.0.9 ", "addAllowedButton", "10.0.0.9", "allowed", true},
      {"2001:db8::9", "addRestrictedButton", "2001:db8::9", "restricted", false},
      // A listed address takes the status of the button.
      {"10.0.0.3", "addAllowedButton", "10.0.0.3", "allowed", true},
      {"10.0.0.1", "addRestrictedButton", "10.0.0.1", "restricted", false},
  };
  std::vector<std::string> expected_notes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    type_address(c.typed);
    click(c.button);
    EXPECT_EQ(stored_ips()[c.address]["status"], c.status);
    EXPECT_EQ(ip_manager_->is_ip_allowed(c.address), c.let_in);
    EXPECT_TRUE(typed_address().isEmpty());
    expected_notes.push_back(std::string("[IPMANAGER] 2024-03-05 14:07:09 - IP ") + c.address +
                             " added with status: " + c.status);
  }
  // New addresses come last, in the order they were added, with a count of 0 and no request type;
  // addresses already listed keep their place.
  EXPECT_THAT(rows(),
              ElementsAre(StartsWith("10.0.0.1 | restricted"), StartsWith("10.0.0.2 | allowed"),
                          StartsWith("10.0.0.3 | allowed"), StartsWith("2001:db8::4 | paused"),
                          AllOf(StartsWith("10.0.0.9 | allowed | "), EndsWith(" | 0 | N/A")),
                          AllOf(StartsWith("2001:db8::9 | restricted | "), EndsWith(" | 0 | N/A"))))
      << "the table was refreshed";
  EXPECT_EQ(count_text(), "Total IPs: 6 | Allowed: 3 | Restricted: 3");
  EXPECT_THAT(notes(), ElementsAreArray(expected_notes));
  EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(IpManagementTabTest, AMalformedAddressShowsTheErrorAndChangesNothing) {
  open(kFourAddresses);
  const std::string before = test::read_file("ip_access.json");
  // In turn: nothing typed, three parts, a part above 255, a leading zero, a host name, two
  // addresses, and a run of three colons.
  for (const char* typed : {"", "10.0.0", "10.0.0.256", "010.0.0.1", "host.example",
                            "10.0.0.1; 10.0.0.2", "2001:db8:::1"}) {
    SCOPED_TRACE(typed);
    dialogs->boxes.clear();
    type_address(typed);
    click("addAllowedButton");
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "error");
    EXPECT_EQ(dialogs->boxes[0].title, "Ошибка");
    EXPECT_EQ(dialogs->boxes[0].text.toStdString(),
              std::string("Ошибка добавления IP: Invalid IP address: ") + typed);
    EXPECT_EQ(typed_address(), typed) << "kept for correcting";
  }
  // Compared after all seven tries, so none of them may have touched the file, the manager or the
  // table.
  EXPECT_EQ(test::read_file("ip_access.json"), before);
  EXPECT_EQ(ip_manager_->get_all_ips(), kFourAddresses);
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_TRUE(notes().empty());
}

TEST_F(IpManagementTabTest, AddressDataOfTheWrongShapeShowsTheRefreshError) {
  // Valid JSON, but ips is a list and not a map. Showing the tab refreshes it, so the box appears
  // without a click.
  open(Json{{"global_access", "allowed"}, {"ips", Json::array({"10.0.0.1"})}});
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].text,
            "error_refreshing_ip_list: the IP data holds no map of addresses");
  EXPECT_EQ(count_text(), "Всего IP:: 0 | Разрешено:: 0 | Ограничено:: 0")
      << "the label keeps its text from before the failed refresh";
}

TEST_F(IpManagementTabTest, AChangeThatCannotBeSavedShowsWhyAndChangesNothing) {
  open(kFourAddresses);
  // A folder where the file belongs makes every save fail, as root too.
  std::filesystem::remove("ip_access.json");
  std::filesystem::create_directory("ip_access.json");

  select_rows({0});
  click("toggleSelectedButton");
  select_rows({2});
  // Without a yes the removal would end at the question and never reach the failing save.
  dialogs->answers = {true};
  click("removeSelectedButton");
  type_address("10.0.0.9");
  click("addAllowedButton");
  QTest::keyClick(button("allowedRadioButton"), Qt::Key_Space);

  std::vector<std::string> errors;
  for (const auto& box : dialogs->boxes) {
    if (box.kind == "question") continue;
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, "Ошибка");
    errors.push_back(box.text.toStdString());
  }
  const std::string why = "Cannot write ip_access.json: ";
  EXPECT_THAT(errors, ElementsAre(StartsWith("Error toggling IP status: " + why),
                                  StartsWith("Error removing IP: " + why),
                                  StartsWith("Ошибка добавления IP: " + why),
                                  StartsWith("Error changing global access mode: " + why)));
  // A change that could not be saved must not stay in memory either, or the manager would act on
  // data that is lost at the next start.
  EXPECT_EQ(ip_manager_->get_all_ips(), kFourAddresses) << "nothing changed";
  EXPECT_EQ(rows()[0], "10.0.0.1 | allowed | 2024-03-02T09:30:00.250000Z | 12 | POST");
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(typed_address(), "10.0.0.9") << "kept for another try";
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(log_file.count_containing("[IPMANAGER] Error saving IP data to ip_access.json: " + why),
            4)
      << "once per change";

  // The operator's choice shows until a refresh reads the mode that holds.
  EXPECT_TRUE(button("allowedRadioButton")->isChecked());
  // Refreshing works although a folder stands in the file's place, since the manager still holds
  // the data; the mode there is still restricted.
  click("refreshIpListButton");
  EXPECT_TRUE(button("restrictedRadioButton")->isChecked());

  // With the folder gone the next save succeeds and writes the file anew from memory, which shows
  // that the earlier failures do not block later changes.
  std::filesystem::remove("ip_access.json");
  dialogs->boxes.clear();
  select_rows({0});
  click("toggleSelectedButton");
  EXPECT_TRUE(dialogs->boxes.empty());
  EXPECT_EQ(stored_ips()["10.0.0.1"]["status"], "restricted");
}

}  // namespace
}  // namespace veltrin
