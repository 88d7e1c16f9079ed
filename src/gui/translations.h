#pragma once

// The window's texts: one fixed table built into the program, looked up by key.

#include <span>
#include <string>
#include <string_view>

namespace veltrin {

struct TextEntry {
  std::string_view key;
  std::string_view text;
};

// Key → text, in the table's order, grouped by use; a view, so that adding
// a text changes the table alone.
extern const std::span<const TextEntry> TRANSLATIONS;

// The table's text for `key` (also when empty); otherwise `default_text` when
// given and not empty; otherwise the key itself. Never fails.
std::string get_text(std::string_view key, std::string_view default_text = "");

// The tooltip of a settings field, or "" when the field has none.
std::string get_tooltip(std::string_view settings_key);

}  // namespace veltrin
