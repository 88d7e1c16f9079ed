#pragma once

// A read-only scrolled text pane that only the window's own handlers write.

#include <QPlainTextEdit>
#include <QSize>
#include <QString>

#include "util/clock.h"

namespace veltrin {

class TextPane : public QPlainTextEdit {
  Q_OBJECT

 public:
  // `lines` sets the pane's height in lines of its font: the least it takes
  // and what it asks for.
  TextPane(int lines, QWidget* parent);

  QSize sizeHint() const override;

  // Appends "[YYYY-MM-DD HH:MM:SS] {message}" and a line break, the local
  // time of `noted_at` (default: now), and scrolls to the end.
  void append_note(const QString& message);
  void append_note(const QString& message, clock::TimePoint noted_at);

  // Replaces the whole text, and only when it differs, so that a selection or
  // scroll position survives a refresh that changes nothing.
  void replace_text(const QString& text);
};

}  // namespace veltrin
