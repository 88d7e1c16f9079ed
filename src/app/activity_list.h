#pragma once

// The Veltrin tab's list of what reached the intake lately: one row per
// ActivityRow, the whole reason in each row's tooltip, and room asked for
// enough rows to read the list without scrolling.

#include <QSize>
#include <QTreeWidget>
#include <optional>
#include <vector>

#include "app/recent_activity.h"

namespace veltrin {

class ActivityList : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr int kRowsWanted = 10;

  explicit ActivityList(QWidget* parent);

  // Replaces the rows, newest first, only when they changed, so that a
  // selection survives a refresh that brings nothing new.
  void show_rows(std::vector<ActivityRow> rows);

  // The row shown under `item`; absent for an item that is not one.
  std::optional<ActivityRow> row_of(QTreeWidgetItem* item);

  // Tall enough for the header and kRowsWanted rows, and no taller; at least
  // three when short of room.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int height_for_rows(int rows) const;

  std::vector<ActivityRow> shown_;
};

}  // namespace veltrin
