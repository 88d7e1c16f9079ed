#pragma once

// How a request's head says where its body ends. Only one Content-Length of
// one decimal number, or a Transfer-Encoding of exactly "chunked" alone, is
// taken: any other shape may be read one way here and another way by a proxy
// in front, which could then slip a second request past it.

#include <cstdint>
#include <optional>
#include <string>

namespace veltrin {

enum class BodyFraming {
  length,             // a Content-Length of one decimal number
  chunked,            // "Transfer-Encoding: chunked" (any case, blanks around)
  missing,            // neither header
  bad_length,         // a Content-Length that is not one decimal number of 64 bits
  bad_coding,         // a Transfer-Encoding other than "chunked" alone
  length_and_coding,  // both headers, whatever their values
};

// The framing of a head with these header values (absent: nothing).
BodyFraming body_framing(const std::optional<std::string>& transfer_encoding,
                         const std::optional<std::string>& content_length);

// The announced length, or nothing when `content_length` is not one decimal
// number of at most 64 bits ("5, 5" included: the parser lets a list of equal
// values through).
std::optional<std::uint64_t> parse_content_length(const std::string& content_length);

}  // namespace veltrin
