#pragma once

// The window's texts as Qt strings.

#include <QString>
#include <exception>
#include <string_view>

#include "gui/translations.h"
#include "util/clock.h"

namespace veltrin {

// The text table's text for `key`.
inline QString ui_text(std::string_view key) { return QString::fromStdString(get_text(key)); }

// An error box's body: the table's prefix under `prefix_key`, ": " and the error's text.
inline QString error_text(std::string_view prefix_key, const std::exception& error) {
  return ui_text(prefix_key) + ": " + QString::fromUtf8(error.what());
}

// A local moment as the window shows it: "YYYY-MM-DD HH:MM:SS".
inline QString time_text(clock::TimePoint moment) {
  return QString::fromStdString(clock::format_local(moment, "%Y-%m-%d %H:%M:%S"));
}

}  // namespace veltrin
