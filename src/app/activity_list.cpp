#include "app/activity_list.h"

#include <QHeaderView>
#include <QStyle>
#include <QTextDocument>

#include "app/ui_text.h"

namespace veltrin {

ActivityList::ActivityList(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setHeaderLabels({ui_text("document_number"), ui_text("document_time"), ui_text("document_sender"),
                   ui_text("document_entries"), ui_text("document_outcome")});
  setColumnWidth(0, 60);
  setColumnWidth(1, 150);
  setColumnWidth(2, 130);
  setColumnWidth(3, 70);
  // Room beyond the rows it shows is better spent on the status text above.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void ActivityList::show_rows(std::vector<ActivityRow> rows) {
  if (rows == shown_) return;
  clear();
  for (const ActivityRow& row : rows) {
    auto* item = new QTreeWidgetItem(this, row_columns(row));
    // Rich text, so that a long reason wraps instead of running off the screen.
    const QString tooltip = Qt::convertFromPlainText(row_details(row), Qt::WhiteSpaceNormal);
    for (int column = 0; column < item->columnCount(); ++column) item->setToolTip(column, tooltip);
  }
  shown_ = std::move(rows);
}

std::optional<ActivityRow> ActivityList::row_of(QTreeWidgetItem* item) {
  const int index = indexOfTopLevelItem(item);
  if (index < 0 || static_cast<std::size_t>(index) >= shown_.size()) return std::nullopt;
  return shown_[static_cast<std::size_t>(index)];
}

QSize ActivityList::sizeHint() const {
  return {QTreeWidget::sizeHint().width(), height_for_rows(kRowsWanted)};
}

QSize ActivityList::minimumSizeHint() const {
  return {QTreeWidget::minimumSizeHint().width(), height_for_rows(3)};
}

// Before the first row exists its height is the font's and the item margins'.
int ActivityList::height_for_rows(int rows) const {
  const int row = topLevelItemCount() > 0
                      ? sizeHintForRow(0)
                      : fontMetrics().height() +
                            2 * style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, this);
  return header()->sizeHint().height() + rows * row + 2 * frameWidth();
}

}  // namespace veltrin
