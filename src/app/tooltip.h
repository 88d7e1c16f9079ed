#pragma once

// The window's own tooltip: a small borderless window beside the pointer,
// shown while the pointer rests on a widget and for at most five seconds.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace veltrin {

class HoverTooltip : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLifetimeMs = 5000;

  // Watches `widget`'s pointer enter and leave events; the widget owns the
  // tooltip object, so both go together.
  HoverTooltip(QWidget* widget, QString text);

  // The tooltip window shown since the last pointer entry, or null.
  QWidget* current() const { return current_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A new tooltip window at `pointer` + (10, 10), removed by its own timer
  // (a later tooltip of the same widget is not touched by that timer).
  void show_at(const QPoint& pointer);
  void hide();

  QWidget* widget_;
  QString text_;
  QPointer<QWidget> current_;
};

}  // namespace veltrin
