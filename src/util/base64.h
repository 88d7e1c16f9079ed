#pragma once

// Base64 (RFC 4648 alphabet, with padding) for mail bodies and attachments.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrin::base64 {

std::string encode(std::string_view bytes);

// The encoding cut into lines of at most `line_length` characters, each ended
// by CR LF (RFC 2045 uses 76). Empty input gives an empty text.
std::string encode_lines(std::string_view bytes, std::size_t line_length = 76);

}  // namespace veltrin::base64
