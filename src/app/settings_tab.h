#pragma once

// The settings tab: 22 settings in groups, stored by "save" and read again by
// "reload" through the window's settings store.

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window_context.h"
#include "core/settings/config.h"
#include "util/result.h"

namespace veltrin {

class SettingsTab : public QWidget {
  Q_OBJECT

 public:
  // Builds the fields and fills them from the window's settings; a value that
  // cannot be read shows the reload error box and leaves the later fields empty.
  SettingsTab(WindowContext& window, QWidget* parent);

  // Stores every field in order through the window's settings store; the
  // first refused value stops the loop (earlier fields stay stored) and shows
  // the error box. An empty optional field whose key the store lacks is left
  // out, so the file gains no key that means nothing.
  void _save_settings();

  // Reads settings.ini afresh, makes it the window's store and fills the
  // fields from it (check boxes and deeper_logging as "is the integer 1").
  void _reload_settings();

  // Sends a short mail to alert_to when it is set (else to sendto) with the fields as they stand, saved
  // or not, through the program's mailer on a thread of its own, the button
  // disabled meanwhile. The outcome shows when it comes: an information box,
  // or the error box with the reason. A refused mail field shows the error
  // box at once and sends nothing.
  void _send_test_mail();

 private:
  // An optional entry's key is in no defaults: absent means the same as empty.
  enum class FieldKind { entry, optional_entry, masked_entry, check_box };
  struct FieldSpec {
    const char* key;
    FieldKind kind;
  };
  struct GroupSpec {
    const char* heading_key;
    std::vector<FieldSpec> fields;
  };
  // One field's widget: an entry or a check box.
  struct SettingsVar {
    std::string key;
    QLineEdit* entry = nullptr;
    QCheckBox* check_box = nullptr;
    bool optional = false;
  };

  static const std::vector<GroupSpec>& groups();

  void _create_settings_tab();
  int add_group(QGridLayout* grid, int row, const GroupSpec& group);
  void add_field(QGridLayout* grid, int row, const FieldSpec& field);
  QWidget* make_buttons();
  // Fills the fields from `config`; `after_reload` shows deeper_logging as "1" or "0".
  void show_values(const Config& config, bool after_reload);
  static QString value_of(const SettingsVar& field);
  // Whether saving leaves `field` out: optional, empty and absent from the store.
  bool left_out(const SettingsVar& field) const;
  // Why the field's value may not be saved: its label, the value and the
  // rule it breaks; nothing when it may.
  static std::optional<QString> refusal(const SettingsVar& field);
  // Every field's value in a store in memory alone. Raises with the refusal
  // of a mail field, or the store's own.
  std::shared_ptr<Config> unsaved_mail_settings() const;
  void show_test_mail_outcome(const Result<void>& outcome, const QString& recipients);
  // Moves the intake to a saved server_port that differs from the one saved
  // before (`saved_port`). A port it cannot open is put back in the settings
  // (the one it listens on), and a warning box says why: nothing is returned.
  // Otherwise what happened, for the saved box (empty: nothing changed).
  std::optional<QString> apply_server_port(int saved_port);

  WindowContext& window_;
  std::vector<SettingsVar> settings_vars_;
  QPushButton* test_mail_button_ = nullptr;
};

}  // namespace veltrin
