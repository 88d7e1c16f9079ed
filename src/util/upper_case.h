#pragma once

// Upper-casing UTF-8 text the way SQL names are upper-cased.

#include <string>
#include <string_view>

namespace veltrin::text {

// `text` with the small letters of the Latin (ASCII, Latin-1, Latin
// Extended-A), Greek and Cyrillic alphabets made capital; every other
// character, and every byte that is not valid UTF-8, is kept as it is.
std::string to_upper(std::string_view text);

}  // namespace veltrin::text
