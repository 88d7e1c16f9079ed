#include "features/text_preview.h"

#include "util/text.h"

namespace veltrin {

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    (void)text::next_code_point(text, at);  // a stray byte advances one
  }
  return count;
}

std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    (void)text::next_code_point(text, at);  // a stray byte advances one
  }
  return text.substr(0, at);
}

}  // namespace veltrin
