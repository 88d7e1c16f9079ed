#pragma once

// The window's modal boxes and file choosers, behind one seam so that tests
// answer them in place of a person. Every call blocks until it is answered.

#include <QString>
#include <QWidget>

namespace veltrin {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // True for yes.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // The chosen path, or empty when cancelled. `filter` is in Qt's form
  // ("CSV files (*.csv);;All files (*.*)").
  virtual QString open_file_name(QWidget* parent, const QString& title, const QString& folder,
                                 const QString& filter) = 0;
  virtual QString save_file_name(QWidget* parent, const QString& title, const QString& folder,
                                 const QString& filter, const QString& default_suffix) = 0;
};

// The toolkit's own boxes and dialogs.
class MessageBoxDialogs : public Dialogs {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override;
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  QString open_file_name(QWidget* parent, const QString& title, const QString& folder,
                         const QString& filter) override;
  QString save_file_name(QWidget* parent, const QString& title, const QString& folder,
                         const QString& filter, const QString& default_suffix) override;
};

}  // namespace veltrin
