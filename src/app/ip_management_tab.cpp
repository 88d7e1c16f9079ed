/*
 * Shows the IP manager's records in a table and sends the operator's changes back to it. The
 * manager holds the truth: a change to an address goes there first, then _refresh_ip_list rebuilds
 * the table from it, and a log line follows. The mode buttons work the other way round, as the
 * click has already changed them when their handler reads them. Exceptions in the handlers end in
 * the window's error display, so a refused change gets no log line.
 */
#include "app/ip_management_tab.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

#include "app/ip_list_text.h"
#include "app/tab_layout.h"
#include "app/ui_text.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/text.h"

namespace veltrin {
namespace {

// These must match the order of the header labels and of the texts that _refresh_ip_list puts in a
// row, since the toggle and remove actions read the row by them.
constexpr int kAddressColumn = 0;
constexpr int kStatusColumn = 1;

QString from_utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

IpManagementTab::IpManagementTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  _create_ip_management_tab();
}

void IpManagementTab::_create_ip_management_tab() {
  count_label_ = new QLabel(ui_text("total_ips") + ": 0 | " + ui_text("allowed") + ": 0 | " +
                            ui_text("restricted") + ": 0");
  count_label_->setObjectName("countLabel");
  count_label_->setContentsMargins(10, 5, 10, 5);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(make_global_access_frame());
  layout->addWidget(make_table_frame(), 1);
  layout->addWidget(make_add_frame());
  layout->addWidget(make_buttons());
  layout->addWidget(count_label_);
}

void IpManagementTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (filled_) return;
  // Set before the refresh, so a first fill that fails is not tried again on later shows; the
  // refresh button is the way to repeat it.
  filled_ = true;
  _refresh_ip_list();
}

QWidget* IpManagementTab::make_global_access_frame() {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(5);
  allowed_radio_ = new QRadioButton(ui_text("allowed_blacklist"));
  allowed_radio_->setObjectName("allowedRadioButton");
  allowed_radio_->setChecked(true);
  restricted_radio_ = new QRadioButton(ui_text("restricted_whitelist"));
  restricted_radio_->setObjectName("restrictedRadioButton");
  // The group makes the two buttons exclusive and gives one signal for both.
  auto* group = new QButtonGroup(this);
  group->addButton(allowed_radio_);
  group->addButton(restricted_radio_);
  // Only the operator's clicks run the handler, never a refresh setting the mode.
  connect(group, &QButtonGroup::buttonClicked, this, [this] { _on_global_access_changed(); });
  layout->addWidget(allowed_radio_);
  layout->addWidget(restricted_radio_);
  layout->addStretch(1);
  return labelled_frame(ui_text("global_access_control"), "globalAccessGroupBox", layout, this);
}

QWidget* IpManagementTab::make_table_frame() {
  auto* layout = new QVBoxLayout;
  ip_table_ = new QTreeWidget;
  ip_table_->setObjectName("ipTreeWidget");
  ip_table_->setRootIsDecorated(false);
  ip_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ip_table_->setHeaderLabels({ui_text("ip_address"), ui_text("status"), ui_text("last_seen"),
                              ui_text("requests"), ui_text("last_request")});
  for (int column = 0; column < ip_table_->columnCount(); ++column)
    ip_table_->setColumnWidth(column, 120);
  // Room for about fifteen lines of text, scaled with the font in use.
  ip_table_->setMinimumHeight(ip_table_->fontMetrics().lineSpacing() * 15);
  layout->addWidget(ip_table_);
  return labelled_frame(ui_text("ip_addresses"), "ipAddressesGroupBox", layout, this);
}

QWidget* IpManagementTab::make_add_frame() {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(5);
  address_entry_ = new QLineEdit;
  address_entry_->setObjectName("addressLineEdit");
  layout->addWidget(address_entry_, 1);
  auto add = [&](const char* key, const char* name, const char* status) {
    auto* button = new QPushButton(ui_text(key));
    button->setObjectName(name);
    // The click handler keeps the pointer `status` by value. That holds because the callers below
    // pass string literals, which live as long as the program.
    connect(button, &QPushButton::clicked, this, [this, status] { _add_ip(status); });
    layout->addWidget(button);
  };
  add("add_allowed", "addAllowedButton", "allowed");
  add("add_restricted", "addRestrictedButton", "restricted");
  return labelled_frame(ui_text("add_ip_address"), "addIpAddressGroupBox", layout, this);
}

QWidget* IpManagementTab::make_buttons() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(5);
  // The outer lambda may capture by reference as it runs only within this method; the click
  // handler outlives the method and so copies the member pointer.
  auto add = [&](const char* key, const char* name, void (IpManagementTab::*handler)()) {
    auto* button = new QPushButton(ui_text(key));
    button->setObjectName(name);
    connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    layout->addWidget(button);
  };
  add("toggle_selected", "toggleSelectedButton", &IpManagementTab::_toggle_selected_ip);
  add("remove_selected", "removeSelectedButton", &IpManagementTab::_remove_selected_ip);
  add("refresh", "refreshIpListButton", &IpManagementTab::_refresh_ip_list);
  add("export_list", "exportListButton", &IpManagementTab::_export_ip_list);
  layout->addStretch(1);
  return row;
}

// Catches its own errors, so a handler that calls it after a change goes on to log that change
// even when the table could not be rebuilt.
void IpManagementTab::_refresh_ip_list() {
  try {
    // Deletes the row items, so a row pointer taken before a refresh must not be used after it.
    ip_table_->clear();
    // Held in a local because ip_records returns a reference into it that the loop below walks.
    const nlohmann::ordered_json data = window_.services().ip_manager().get_all_ips();
    const std::string mode = data.value("global_access", "allowed");
    // An exclusive group ignores unchecking its checked button; checking the other one makes the
    // switch. For "restricted" the first call does nothing and the second clears the allowed
    // button. A mode that is neither leaves both as they were.
    allowed_radio_->setChecked(mode == "allowed");
    restricted_radio_->setChecked(mode == "restricted");
    int allowed = 0;
    int restricted = 0;
    for (const auto& [address, record] : ip_records(data).items()) {
      const std::string status = ip_record_text(record, "status", "allowed");
      // The table given as parent takes ownership of the item and appends it as a row.
      new QTreeWidgetItem(ip_table_,
                          {from_utf8(address), from_utf8(status),
                           from_utf8(ip_record_text(record, "last_seen", "Never")),
                           from_utf8(ip_record_text(record, "request_count", "0")),
                           from_utf8(ip_record_text(record, "last_request_type", "N/A"))});
      // Any status but "allowed" counts as restricted, so the two counts add up to the number of
      // rows: allowed, restricted, allowed gives 3, 2 and 1.
      ++(status == "allowed" ? allowed : restricted);
    }
    count_label_->setText(QString("Total IPs: %1 | Allowed: %2 | Restricted: %3")
                              .arg(allowed + restricted)
                              .arg(allowed)
                              .arg(restricted));
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_refreshing_ip_list", error));
  }
}

QString IpManagementTab::global_access() const {
  return restricted_radio_->isChecked() ? "restricted" : "allowed";
}

void IpManagementTab::_on_global_access_changed() {
  try {
    const std::string mode = global_access().toStdString();
    window_.services().ip_manager().set_global_access(mode);
    _log_to_ip_management("Global access mode changed to: " + mode);
  } catch (const std::exception& error) {
    window_._show_error("Error changing global access mode: " + QString::fromUtf8(error.what()));
  }
}

const QTreeWidgetItem* IpManagementTab::selected_row_or_warn(const char* warning_key) {
  // Walks from the top so that the choice does not depend on the order of clicking: with the
  // second and fifth rows selected, the second is returned.
  for (int row = 0; row < ip_table_->topLevelItemCount(); ++row)
    if (ip_table_->topLevelItem(row)->isSelected()) return ip_table_->topLevelItem(row);
  const QString message = ui_text(warning_key);
  window_.dialogs().warning(this, message, message);
  return nullptr;
}

void IpManagementTab::_toggle_selected_ip() {
  const QTreeWidgetItem* row = selected_row_or_warn("select_ip_to_toggle");
  if (!row) return;
  try {
    // Address and new status are copied out of the row first, as the refresh below deletes it.
    const std::string address = row->text(kAddressColumn).toStdString();
    // The cell holds the raw status word, not a translated one, so it can be compared here.
    // Translating the column would break the toggle.
    const std::string status = row->text(kStatusColumn) == "allowed" ? "restricted" : "allowed";
    window_.services().ip_manager().set_ip_status(address, status);
    _refresh_ip_list();
    _log_to_ip_management("IP " + address + " status changed to: " + status);
  } catch (const std::exception& error) {
    window_._show_error("Error toggling IP status: " + QString::fromUtf8(error.what()));
  }
}

void IpManagementTab::_remove_selected_ip() {
  const QTreeWidgetItem* row = selected_row_or_warn("select_ip_to_remove");
  if (!row) return;
  try {
    const QString address = row->text(kAddressColumn);
    const QString question = ui_text("confirm_remove_ip");
    // A no leaves before the manager is touched, with no refresh and no log line.
    if (!window_.dialogs().ask_yes_no(this, question, question + " " + address + "?")) return;
    window_.services().ip_manager().remove_ip(address.toStdString());
    _refresh_ip_list();
    _log_to_ip_management("IP " + address.toStdString() + " removed from tracking");
  } catch (const std::exception& error) {
    window_._show_error("Error removing IP: " + QString::fromUtf8(error.what()));
  }
}

void IpManagementTab::_add_ip(const std::string& status) {
  try {
    // Blanks around a pasted address are cut off before the manager and the log see it.
    const std::string address(text::trim(address_entry_->text().toStdString()));
    window_.services().ip_manager().set_ip_status(address, status);
    // Reached only when the manager took the address; after a refusal the typed text stays in the
    // field to be corrected.
    address_entry_->clear();
    _refresh_ip_list();
    _log_to_ip_management("IP " + address + " added with status: " + status);
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_adding_ip", error));
  }
}

void IpManagementTab::_export_ip_list() {
  try {
    const QString file = window_.dialogs().save_file_name(
        this, ui_text("export_list"), "", "CSV files (*.csv);;All files (*.*)", ".csv");
    // The chooser was cancelled, which is not an error.
    if (file.isEmpty()) return;
    // Read afresh after the file is chosen, so the export holds the manager's present records and
    // not the rows last shown in the table.
    const nlohmann::ordered_json data = window_.services().ip_manager().get_all_ips();
    // The CSV is built in full before the write is called, so a malformed record throws while the
    // chosen file is still untouched. The path goes through UTF-16 so that names outside ASCII
    // survive on each platform.
    files::write_atomically(std::filesystem::path(file.toStdU16String()), ip_list_csv(data), false);
    const QString title = ui_text("export_list");
    window_.dialogs().information(this, title, title + " " + file);
    _log_to_ip_management("IP list exported to " + file.toStdString());
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_exporting_ip_list", error));
  }
}

void IpManagementTab::_log_to_ip_management(const std::string& message) {
  const std::string stamp = time_text(clock::now()).toStdString();
  window_.services().logger_manager().log_info("IPMANAGER", stamp + " - " + message);
}

}  // namespace veltrin
