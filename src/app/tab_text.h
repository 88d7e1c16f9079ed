#pragma once

// A text of the window's table as the toolkit's string.

#include <QString>
#include <string_view>

#include "gui/translations.h"

namespace veltrin {

inline QString tab_text(std::string_view key) { return QString::fromStdString(get_text(key)); }

}  // namespace veltrin
