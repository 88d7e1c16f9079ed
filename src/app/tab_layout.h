#pragma once

// The frames the tabs are built of: a labelled frame, the "status" frame
// around a tab's pane, and three frames stacked with the middle one taking
// the spare height.

#include <QGroupBox>
#include <QLayout>
#include <QString>
#include <QWidget>

#include "app/text_pane.h"

namespace veltrin {

// A labelled frame of `parent` around `content`, with 10 pixels inside.
QGroupBox* labelled_frame(const QString& caption, const QString& object_name, QLayout* content,
                          QWidget* parent);

// The "status" frame of `tab` holding `pane`.
QGroupBox* status_frame(TextPane* pane, QWidget* tab);

// Puts the three frames on `tab` top to bottom, 10 pixels apart and from the
// edges; the middle one takes the spare height.
void stack_frames(QWidget* tab, QWidget* top, QWidget* middle, QWidget* bottom);

}  // namespace veltrin
