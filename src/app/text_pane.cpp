/*
 * Shows text that only code can change, as notes added at the end or as a whole new text.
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
  setMinimumHeight(fontMetrics().lineSpacing() * lines + frame);
}

void TextPane::append_note(const QString& message) {
  // A cursor separate from the widget's own inserts the note without clearing what the user has
  // selected; read-only mode stops typing, not edits through a cursor.
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText("[" + time_text(clock::now()) + "] " + message + "\n");
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TextPane::replace_text(const QString& text) {
  if (toPlainText() != text) setPlainText(text);
}

}  // namespace veltrin
