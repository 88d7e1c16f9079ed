/*
 * Builds a form from a fixed table of groups and moves values between its widgets and the window's
 * settings store. Building the form fills settings_vars_ in table order, and loading, saving and
 * the test mail all walk that list, so the widgets must exist before any values are shown. Saving
 * checks every field before it stores anything, then moves the server if its port changed. The
 * test mail works on an in-memory copy of the fields and leaves the store alone. Its sending runs
 * on a separate thread, whose result comes back through the event loop.
 */
#include "app/settings_tab.h"

#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui_text.h"
#include "core/mail/mailer.h"
#include "core/settings/setting_check.h"
#include "gui/translations.h"

namespace veltrin {

// The table drives the whole form: a key listed here gets its label, widget, tooltip, loading and
// saving without further code. The key also makes the widget's object name, so server_port becomes
// "server_portLineEdit". The order of the rows is the order on screen and the order in which
// fields are checked on saving.
const std::vector<SettingsTab::GroupSpec>& SettingsTab::groups() {
  using enum FieldKind;
  static const std::vector<GroupSpec> kGroups = {
      {"oracle_settings",
       {{"oracleconnectstring", masked_entry}, {"nls_lang", entry}, {"file_encoding", entry}}},
      {"export_mailer_settings",
       {{"hotel_key", entry},
        {"url", entry},
        {"block-url", entry},
        {"sendfrom", entry},
        {"sendto", entry},
        {"alert_to", optional_entry},
        {"mailserver", entry},
        {"port", entry},
        {"pwd", masked_entry},
        {"ssl", check_box},
        {"compress_attachments", check_box},
        {"auto_update_sql", check_box}}},
      {"price_export_settings",
       {{"api_url", entry}, {"token", masked_entry}, {"months", entry}, {"deeper_logging", entry}}},
      {"veltrin_settings", {{"server_port", entry}}},
      {"scheduler_settings",
       {{"schedule_hours", entry}, {"enable_price_export_scheduling", check_box}}},
  };
  return kGroups;
}

SettingsTab::SettingsTab(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  // Must come first: show_values() walks settings_vars_, which is empty until the form is built.
  // An exception while filling is caught here, so the tab still exists and the user can correct
  // the values and save.
  _create_settings_tab();
  try {
    show_values(window_.config(), false);
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_reloading_settings", error));
  }
}

void SettingsTab::_create_settings_tab() {
  auto* frame = new QWidget;
  auto* grid = new QGridLayout(frame);
  grid->setColumnStretch(1, 1);
  int row = 0;
  for (const GroupSpec& group : groups()) row = add_group(grid, row, group);
  grid->addWidget(make_buttons(), row++, 0, 1, 3);
  // After add_group() has placed everything, row is the first free one. The five groups with their
  // 22 fields take rows 0 to 31, the buttons row 32, and the empty row 33 absorbs the spare
  // height.
  grid->setRowStretch(row, 1);  // keeps the rows at the top

  auto* scroll_area = new QScrollArea(this);
  scroll_area->setObjectName("settingsScrollArea");
  scroll_area->setWidgetResizable(true);
  // The scroll area takes ownership of the frame, which was made without a parent.
  scroll_area->setWidget(frame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_area);
}

// Returns the next free row, which the caller passes on to the next group. A group of three fields
// starting at row 0 puts its heading in 0, the fields in 1 to 3 and the separator in 4, and
// returns 5.
int SettingsTab::add_group(QGridLayout* grid, int row, const GroupSpec& group) {
  auto* heading = new QLabel(ui_text(group.heading_key) + " Settings:");
  heading->setFont(QFont("Arial", 10, QFont::Bold));
  heading->setContentsMargins(0, 10, 0, 5);
  grid->addWidget(heading, row++, 0, 1, 3, Qt::AlignLeft);
  for (const FieldSpec& field : group.fields) add_field(grid, row++, field);
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  separator->setFixedHeight(22);  // 10 pixels above and below the line
  grid->addWidget(separator, row++, 0, 1, 3);
  return row;
}

void SettingsTab::add_field(QGridLayout* grid, int row, const FieldSpec& field) {
  const QString key = QString::fromUtf8(field.key);
  auto* label = new QLabel(ui_text(field.key) + ":");
  label->setContentsMargins(20, 0, 5, 0);
  grid->addWidget(label, row, 0, Qt::AlignLeft);

  SettingsVar var{field.key};
  var.optional = field.kind == FieldKind::optional_entry;
  QWidget* widget = nullptr;
  if (field.kind == FieldKind::check_box) {
    var.check_box = new QCheckBox(ui_text(field.key));
    var.check_box->setObjectName(key + "CheckBox");
    widget = var.check_box;
    grid->addWidget(widget, row, 1, Qt::AlignLeft);
  } else {
    var.entry = new QLineEdit;
    var.entry->setObjectName(key + "LineEdit");
    // Wide enough for about 50 digits in the entry's own font, so the width follows the font
    // rather than a fixed number of pixels.
    var.entry->setMinimumWidth(var.entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 50);
    if (field.kind == FieldKind::masked_entry) var.entry->setEchoMode(QLineEdit::Password);
    widget = var.entry;
    grid->addWidget(widget, row, 1);
  }
  window_._add_tooltip(widget, QString::fromStdString(get_tooltip(field.key)));
  // Exactly one of var.entry and var.check_box is set by now; show_values() and value_of() rely on
  // that to tell the two sorts of field apart.
  settings_vars_.push_back(var);
}

QWidget* SettingsTab::make_buttons() {
  auto* buttons = new QWidget;
  auto* layout = new QHBoxLayout(buttons);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->setSpacing(5);
  auto* save = new QPushButton(ui_text("save_apply"));
  save->setObjectName("saveApplyButton");
  connect(save, &QPushButton::clicked, this, [this] { _save_settings(); });
  auto* reload = new QPushButton(ui_text("reload"));
  reload->setObjectName("reloadButton");
  connect(reload, &QPushButton::clicked, this, [this] { _reload_settings(); });
  test_mail_button_ = new QPushButton(ui_text("test_mail"));
  test_mail_button_->setObjectName("testMailButton");
  connect(test_mail_button_, &QPushButton::clicked, this, [this] { _send_test_mail(); });
  layout->addWidget(save);
  layout->addWidget(reload);
  layout->addWidget(test_mail_button_);
  layout->addStretch(1);
  return buttons;
}

void SettingsTab::show_values(const Config& config, bool after_reload) {
  for (const SettingsVar& field : settings_vars_) {
    if (field.check_box) {
      // Only the integer 1 ticks the box. A stored 2 shows as unticked, and a successful save then
      // writes "0".
      field.check_box->setChecked(config.get_int(field.key) == 1);
    } else if (after_reload && field.key == "deeper_logging") {
      // Only a reload normalises this field; when the tab is first built the stored text is shown
      // as it stands.
      field.entry->setText(config.get_int(field.key) == 1 ? "1" : "0");
    } else {
      field.entry->setText(QString::fromStdString(config.get(field.key).value_or("")));
    }
  }
}

// Gives a check box as "1" or "0", the form in which show_values() reads it back.
QString SettingsTab::value_of(const SettingsVar& field) {
  if (field.check_box) return field.check_box->isChecked() ? "1" : "0";
  return field.entry->text();
}

namespace {

const char* rule_text_key(SettingRule rule) {
  switch (rule) {
    case SettingRule::port:
      return "setting_rule_port";
    case SettingRule::hours:
      return "setting_rule_hours";
    case SettingRule::whole_number:
      return "setting_rule_whole_number";
    case SettingRule::zero_or_one:
      return "setting_rule_zero_or_one";
    case SettingRule::yes_or_no:
      return "setting_rule_yes_or_no";
    case SettingRule::mail_addresses:
      return "setting_rule_mail_addresses";
  }
  // Reached only by a value outside the enumerators above, each of which has its own return.
  return "error";
}

}  // namespace

// An optional field that is empty but already has a key in the store is not left out: the empty
// text must be written, or clearing the field would not replace the old value.
bool SettingsTab::left_out(const SettingsVar& field) const {
  return field.optional && value_of(field).isEmpty() && !window_.config().get(field.key);
}

std::optional<QString> SettingsTab::refusal(const SettingsVar& field) {
  std::optional<SettingRule> rule = setting_rule(field.key);
  std::string value = value_of(field).toStdString();
  // A key without a rule is accepted whatever it holds.
  if (!rule || follows_rule(*rule, value)) return std::nullopt;
  return ui_text(field.key) + " «" + QString::fromStdString(value) + "» — " +
         ui_text(rule_text_key(*rule));
}

void SettingsTab::_save_settings() {
  try {
    std::vector<std::pair<std::string, std::string>> values;
    for (const SettingsVar& field : settings_vars_) {
      // Checked while the values are only being collected, so a refusal in the last field still
      // leaves the store as it was.
      if (std::optional<QString> why = refusal(field)) {
        window_._show_error(ui_text("error_saving_settings") + ": " + *why);
        return;
      }
      if (!left_out(field)) values.emplace_back(field.key, value_of(field).toStdString());
    }
    // Read before set_all(), after which the store would give the new port and the change could
    // not be seen.
    const int saved_port = window_.config().get_server_port();
    window_.config().set_all(values);
    std::optional<QString> port_note = apply_server_port(saved_port);
    // No value means the port was refused and the warning box has already been shown, so the saved
    // box is skipped; an empty text still brings the saved box up, just without a note.
    if (port_note) window_.dialogs().information(this, ui_text("settings_saved"), *port_note);
    window_._update_status();
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_saving_settings", error));
  }
}

std::optional<QString> SettingsTab::apply_server_port(int saved_port) {
  VeltrinHTTPServer& server = window_.services().http_server();
  const int wanted = window_.config().get_server_port();
  // An empty text, not an absent one: the caller must still confirm the save.
  if (wanted == saved_port) return QString();
  const bool running = server.is_running();
  // A running server's own port is preferred because it may differ from the saved one. With 8080
  // saved and in use and 9090 wanted, a failed move puts 8080 back; with no server running, the
  // saved port is the fallback.
  const int current = running ? server.port() : saved_port;
  Result<void> moved = window_.services().move_server(wanted);
  if (moved) {
    return running ? ui_text("server_moved").arg(wanted) : ui_text("server_port_at_start").arg(wanted);
  }
  // Only the port goes back; the other values stored by set_all() stay saved.
  window_.config().set("server_port", std::to_string(current));
  window_.dialogs().warning(this, ui_text("server_not_moved_title"),
                            ui_text("server_not_moved")
                                .arg(current)
                                .arg(wanted)
                                .arg(QString::fromStdString(moved.reason())));
  return std::nullopt;
}

void SettingsTab::_reload_settings() {
  try {
    const Config& config = window_.reload_config();
    // If a value cannot be read, the exception skips the logging switch and the confirmation
    // below, and the error box appears instead.
    show_values(config, true);
    window_.set_price_export_deeper_logging(config.get_deeper_logging());
    window_.dialogs().information(this, ui_text("settings_reloaded"), "");
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_reloading_settings", error));
  }
}

namespace {

// What the mailer reads; only a refusal of these stops a test mail.
bool is_mail_setting(const std::string& key) {
  for (const char* mail_key : {"sendfrom", "sendto", "mailserver", "port", "pwd", "ssl"})
    if (key == mail_key) return true;
  return false;
}

// A test mail is short: a server that keeps it longer than this is failing.
MailEnvironment test_mail_environment(std::shared_ptr<Config> settings, ComponentLogger logger) {
  MailEnvironment environment;
  environment.settings = std::move(settings);
  environment.logger = std::move(logger);
  environment.connect_timeout = std::chrono::seconds(15);
  environment.read_timeout = std::chrono::seconds(30);
  environment.send_timeout = std::chrono::seconds(60);
  return environment;
}

}  // namespace

std::shared_ptr<Config> SettingsTab::unsaved_mail_settings() const {
  std::vector<std::pair<std::string, std::string>> values;
  for (const SettingsVar& field : settings_vars_) {
    // Fields the mailer does not read skip their rule, so a half-typed schedule does not prevent a
    // test mail. They are still copied, and unlike on saving, an empty optional field is copied
    // too.
    std::optional<QString> why = is_mail_setting(field.key) ? refusal(field) : std::nullopt;
    if (why) throw std::invalid_argument(why->toStdString());
    values.emplace_back(field.key, value_of(field).toStdString());
  }
  return Config::in_memory(values);
}

void SettingsTab::_send_test_mail() {
  std::shared_ptr<Config> settings;
  QString recipients;
  try {
    settings = unsaved_mail_settings();
    std::string alert_to = settings->get("alert_to").value_or("");
    // The copy holds alert_to even when its field is blank, so emptiness, not absence, decides the
    // fallback to sendto.
    recipients = QString::fromStdString(alert_to.empty() ? settings->get("sendto").value_or("")
                                                         : alert_to);
  } catch (const std::exception& error) {
    window_._show_error(error_text("error_sending_test_mail", error));
    return;
  }
  MailEnvironment environment = test_mail_environment(
      std::move(settings), window_.services().logger_manager().get_gui_logger());
  // Disabled only once the settings have been accepted, as the early return above has no later
  // step to enable it again. Until the outcome arrives, a second click cannot start another mail.
  test_mail_button_->setEnabled(false);
  // Detached, so that closing the window never waits for a slow server: the
  // thread holds only its own copies, and reaches the tab only through a
  // queued call on the window's thread that finds out whether it still exists.
  std::thread([tab = QPointer<SettingsTab>(this), environment = std::move(environment),
               recipients] {
    Result<void> outcome = Mailer(environment)
                               .send_email_with_attachment(get_text("test_mail_subject"),
                                                           get_text("test_mail_body"), "",
                                                           recipients.toStdString());
    // The application object is the context because it lives on the window's thread and, unlike
    // the tab, is not tied to this form's lifetime.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [tab, outcome, recipients] {
          // The pointer becomes null when the tab is destroyed. Test and call both run on the
          // window's thread, so the tab cannot vanish between them.
          if (tab) tab->show_test_mail_outcome(outcome, recipients);
        },
        Qt::QueuedConnection);
  }).detach();
}

void SettingsTab::show_test_mail_outcome(const Result<void>& outcome, const QString& recipients) {
  // Comes before the outcome is looked at, so the button works again after a failure as well.
  test_mail_button_->setEnabled(true);
  if (!outcome) {
    window_._show_error(ui_text("error_sending_test_mail") + ": " +
                        QString::fromStdString(outcome.reason()));
    return;
  }
  const QString title = ui_text("test_mail_sent");
  window_.dialogs().information(this, title, title + ": " + recipients);
}

}  // namespace veltrin
