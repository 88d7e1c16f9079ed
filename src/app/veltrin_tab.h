#pragma once

// The Veltrin tab: the HTTP server's status pane.

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

namespace veltrin {

class VeltrinTab : public QWidget {
  Q_OBJECT

 public:
  explicit VeltrinTab(QWidget* parent);

  // Replaces the whole text of the status pane.
  void set_status_text(const QString& text);

 private:
  QPlainTextEdit* status_text_ = nullptr;
};

}  // namespace veltrin
