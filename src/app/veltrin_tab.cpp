#include "app/veltrin_tab.h"

#include <QGroupBox>
#include <QVBoxLayout>

namespace veltrin {

VeltrinTab::VeltrinTab(QWidget* parent) : QWidget(parent) {
  auto* status_frame = new QGroupBox("Статус сервера", this);
  status_text_ = new QPlainTextEdit(status_frame);
  status_text_->setObjectName("statusPlainTextEdit");
  status_text_->setReadOnly(true);
  (new QVBoxLayout(status_frame))->addWidget(status_text_);
  (new QVBoxLayout(this))->addWidget(status_frame);
}

void VeltrinTab::set_status_text(const QString& text) { status_text_->setPlainText(text); }

}  // namespace veltrin
