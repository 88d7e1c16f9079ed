#pragma once

// Lengths and previews of texts in characters, as the price export's log
// lines and dump files count them. A byte that is not valid UTF-8 counts as
// one character.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrin {

std::size_t character_count(std::string_view text);

// The first `limit` characters of `text`.
std::string first_characters(const std::string& text, std::size_t limit);

}  // namespace veltrin
