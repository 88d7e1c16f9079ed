#pragma once

// The Veltrin tab: start and stop the HTTP server, choose whether it starts
// with the program, and watch server, queue and scheduler in the status pane.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "app/activity_list.h"
#include "app/recent_activity.h"
#include "app/text_pane.h"
#include "app/window_context.h"

namespace veltrin {

class VeltrinTab : public QWidget {
  Q_OBJECT

 public:
  // Reads the auto-start setting and the port from the window's settings.
  VeltrinTab(WindowContext& window, QWidget* parent);

  // The auto-start check box: ticked when the setting auto_start_server, read
  // as an integer (missing or not a number: 1), is 1 when the tab is built.
  bool auto_start_server_var() const;

  // Replaces the status pane's text (only when it differs, so a selection survives).
  void show_status(const QString& text);
  // What reached the intake lately, newest first: number, time, sender,
  // entries and outcome with its reason, which shows whole in the row's
  // tooltip and in a box on a double-click. The list is rebuilt only when it
  // changed, so a selection survives the refresh.
  void show_activity(std::vector<ActivityRow> rows);
  // Start offered while the server is stopped, stop while it runs.
  // The buttons follow whether the server runs; while it runs the port label
  // shows the port it listens on.
  void show_server_state(bool running, int port);

  // Appends a time-stamped line to the status pane.
  void _log_to_veltrin(const QString& message);

  // Button and check box handlers; every failure ends in the window's error box.
  void _start_server();
  void _stop_server();
  // Writes auto_start_server as "1" or "0" at once, after the check box.
  void _on_auto_start_changed();

 private:
  QWidget* make_server_control();
  QWidget* make_server_status();
  QWidget* make_server_information();
  QWidget* make_recent_documents();
  void show_row_details(QTreeWidgetItem* item);
  // A start or stop: `done` noted in the pane when `step` answers true, the
  // error box with `refused` when false, or with the `error_key` prefix when it raises.
  void run_server_step(const std::function<Result<void>()>& step, const QString& done,
                       const QString& refused, std::string_view error_key);

  WindowContext& window_;
  QCheckBox* auto_start_check_box_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  TextPane* status_pane_ = nullptr;
  ActivityList* documents_ = nullptr;
  QLabel* port_label_ = nullptr;
};

}  // namespace veltrin
