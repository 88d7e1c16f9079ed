#pragma once

// The window's texts as Qt strings, looked up in the text table.

#include <QString>
#include <exception>
#include <string_view>

#include "gui/translations.h"

namespace veltrin {

inline QString interface_text(std::string_view key) {
  return QString::fromStdString(get_text(key));
}

// An error box's text: the table's prefix for `key`, ": " and the error's text.
inline QString error_text(std::string_view key, const std::exception& error) {
  return interface_text(key) + ": " + QString::fromUtf8(error.what());
}

}  // namespace veltrin
