#pragma once

// The IP management tab: the HTTP server's client addresses as the IP manager
// keeps them, the global access mode, and changes to single addresses. What
// it changes is noted in the unified log under [IPMANAGER].

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QString>
#include <QTreeWidget>
#include <QWidget>
#include <string>

#include "app/window_context.h"

namespace veltrin {

class IpManagementTab : public QWidget {
  Q_OBJECT

 public:
  IpManagementTab(WindowContext& window, QWidget* parent);

  // Rebuilds the table from the IP manager, sets the mode buttons without
  // running their handler and recounts.
  void _refresh_ip_list();
  void _on_global_access_changed();
  // The topmost selected address: "allowed" becomes "restricted", any other
  // status "allowed".
  void _toggle_selected_ip();
  void _remove_selected_ip();
  // Writes the addresses to a CSV file the operator chooses.
  void _export_ip_list();
  // Gives the typed address `status` ("allowed" or "restricted"), listing it
  // when new, then empties the field and refreshes. An address that does not
  // parse shows the error box and changes nothing.
  void _add_ip(const std::string& status);

 protected:
  // Fills the table on the first show only: it then holds what the manager
  // knows when the operator first looks, not what it knew at start-up.
  void showEvent(QShowEvent* event) override;

 private:
  void _create_ip_management_tab();
  QWidget* make_global_access_frame();
  QWidget* make_table_frame();
  QWidget* make_add_frame();
  QWidget* make_buttons();
  // The topmost selected row; none selected: null, after a warning box whose
  // title and message are the text of `warning_key`.
  const QTreeWidgetItem* selected_row_or_warn(const char* warning_key);
  QString global_access() const;
  // An INFO record "[IPMANAGER] {local time} - {message}".
  void _log_to_ip_management(const std::string& message);

  WindowContext& window_;
  QRadioButton* allowed_radio_ = nullptr;
  QRadioButton* restricted_radio_ = nullptr;
  QTreeWidget* ip_table_ = nullptr;
  QLineEdit* address_entry_ = nullptr;
  QLabel* count_label_ = nullptr;
  bool filled_ = false;
};

}  // namespace veltrin
