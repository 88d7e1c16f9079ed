/*
 * Names the way a request's body ends from its two framing headers. Having both is judged before
 * either value is looked at, so "chunked" beside a length of 5 gives length_and_coding.
 */
#include "core/http/body_framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "util/text.h"

namespace veltrin {
namespace {

// The whole trimmed value must match: " Chunked" does, "gzip, chunked" does not.
bool is_chunked(std::string_view transfer_encoding) {
  constexpr std::string_view kChunked = "chunked";
  std::string_view coding = text::trim(transfer_encoding, " \t");
  return std::equal(
      coding.begin(), coding.end(), kChunked.begin(), kChunked.end(),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

BodyFraming body_framing(const std::optional<std::string>& transfer_encoding,
                         const std::optional<std::string>& content_length) {
  if (transfer_encoding && content_length) return BodyFraming::length_and_coding;
  if (transfer_encoding)
    return is_chunked(*transfer_encoding) ? BodyFraming::chunked : BodyFraming::bad_coding;
  if (!content_length) return BodyFraming::missing;
  return parse_content_length(*content_length) ? BodyFraming::length : BodyFraming::bad_length;
}

// The number must use up the whole text: "5, 5" stops at the comma, "+5" and an empty text give no
// number, and 18446744073709551616 is out of range by one.
std::optional<std::uint64_t> parse_content_length(const std::string& content_length) {
  const char* end = content_length.data() + content_length.size();
  std::uint64_t length = 0;
  auto [stop, error] = std::from_chars(content_length.data(), end, length);
  if (error != std::errc() || stop != end) return std::nullopt;
  return length;
}

}  // namespace veltrin
