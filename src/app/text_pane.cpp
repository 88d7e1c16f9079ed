/*
 * Sizes a read-only pane by its line count and writes to it either by adding a stamped line or by
 * swapping the whole text.
 */
#include "app/text_pane.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextCursor>

#include "app/ui_text.h"

namespace veltrin {

TextPane::TextPane(int lines, QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  const int frame = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
  // With 5 lines of 16 pixels, a frame of 1 and a margin of 4, this gives 5 * 16 + 2 + 8 = 90.
  setMinimumHeight(fontMetrics().lineSpacing() * lines + frame);
}

QSize TextPane::sizeHint() const { return {QPlainTextEdit::sizeHint().width(), minimumHeight()}; }

void TextPane::append_note(const QString& message) { append_note(message, clock::now()); }

void TextPane::append_note(const QString& message, clock::TimePoint noted_at) {
  // A separate cursor does the writing, wherever the pane's own cursor stands.
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText("[" + time_text(noted_at) + "] " + message + "\n");
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TextPane::replace_text(const QString& text) {
  if (toPlainText() != text) setPlainText(text);
}

}  // namespace veltrin
