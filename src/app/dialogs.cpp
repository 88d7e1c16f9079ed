/*
 * Puts up modal boxes and file choosers with Qt's own dialogs, each call blocking until the user
 * answers. The three message calls differ only in the icon they pass to one shared helper. The
 * question and the open chooser are Qt's static one-call functions, while the save chooser is
 * built step by step. Nothing is kept between calls.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace veltrin {
namespace {

// Its text can be selected and copied: a reason or an error is often pasted
// into a mail to whoever can fix it.
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

}  // namespace

void MessageBoxDialogs::error(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Critical, title, text);
}

void MessageBoxDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Information, title, text);
}

void MessageBoxDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Warning, title, text);
}

bool MessageBoxDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  // Escape or the window's close button counts as No, so the answer is true only after a
  // deliberate Yes.
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

QString MessageBoxDialogs::open_file_name(QWidget* parent, const QString& title,
                                          const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString MessageBoxDialogs::save_file_name(QWidget* parent, const QString& title,
                                          const QString& folder, const QString& filter,
                                          const QString& default_suffix) {
  // Built by hand because the static getSaveFileName takes no default suffix. With "csv" set, a
  // typed "report" comes back as "report.csv".
  QFileDialog dialog(parent, title, folder, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace veltrin
