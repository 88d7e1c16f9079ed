/*
 * Shows a hint window when the pointer enters a widget and removes it when the pointer leaves or
 * the time is up. An event filter on the widget drives both, and guarded pointers let either
 * removal come first.
 */
#include "app/tooltip.h"

#include <QEnterEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrin {

namespace {

QWidget* make_tooltip_window(QWidget* owner, const QString& text) {
  // Owned by the widget so it cannot outlive it, yet a window of its own.
  auto* window = new QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint);
  window->setObjectName("tooltipWindow");
  auto* label = new QLabel(text, window);
  label->setObjectName("tooltipLabel");
  label->setStyleSheet("background-color: #ffffe0; border: 1px solid black; padding: 1px;");
  label->setWordWrap(true);
  label->setMaximumWidth(300);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  return window;
}

}  // namespace

HoverTooltip::HoverTooltip(QWidget* widget, QString text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
  widget_->installEventFilter(this);
}

bool HoverTooltip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_ && event->type() == QEvent::Enter) {
    show_at(static_cast<QEnterEvent*>(event)->globalPosition().toPoint());
  } else if (watched == widget_ && event->type() == QEvent::Leave) {
    hide();
  }
  // The events are only observed; returning false lets the widget handle them as usual.
  return false;
}

void HoverTooltip::show_at(const QPoint& pointer) {
  QWidget* window = make_tooltip_window(widget_, text_);
  window->move(pointer + QPoint(10, 10));
  window->show();
  // If an earlier window is still up, it is no longer tracked here and goes by its own timer.
  current_ = window;

  auto* timer = new QTimer(this);
  timer->setObjectName("tooltipTimer");
  timer->setSingleShot(true);
  // The timer guards its own window rather than current_. If the pointer left after two seconds,
  // the guard is null at five, the delete does nothing and only the timer is cleaned up.
  connect(timer, &QTimer::timeout, this, [timer, own = QPointer<QWidget>(window)] {
    delete own.data();
    timer->deleteLater();
  });
  timer->start(kLifetimeMs);
}

// The guarded pointer turns null once the window is deleted, so hiding after the timer has fired
// does nothing.
void HoverTooltip::hide() { delete current_.data(); }

}  // namespace veltrin
