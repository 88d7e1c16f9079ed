#include "app/log_tail.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "util/text.h"

namespace veltrin {
namespace {

std::string system_message() { return std::generic_category().message(errno); }

std::string name_of(const std::filesystem::path& file) { return file.string(); }

// The whole file as it stands now; the log may grow while it is read, and what
// arrives after the size was taken waits for the next read.
void read_whole(const std::filesystem::path& file, std::string& content) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + name_of(file) + ": " + system_message());
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  content.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) throw std::runtime_error("Cannot read " + name_of(file) + ": read error");
  content.resize(static_cast<std::size_t>(in.gcount()));
}

// The length of `text` without an unfinished last character.
std::size_t checked_utf8_length(std::string_view text, const std::filesystem::path& file) {
  const std::optional<std::size_t> invalid = text::first_invalid_utf8(text);
  if (!invalid) return text.size();
  if (text::is_cut_short_at_end(text, *invalid)) return *invalid;
  throw std::runtime_error(name_of(file) + " is not UTF-8 text: invalid byte at offset " +
                           std::to_string(*invalid));
}

// Where the last `max_lines` lines of `text` begin.
std::size_t start_of_last_lines(std::string_view text, std::size_t max_lines) {
  if (text.empty() || max_lines == 0) return text.size();
  // A final line break ends the last line; it does not begin another.
  std::size_t breaks_to_pass = text.back() == '\n' ? max_lines + 1 : max_lines;
  std::size_t at = text.size();
  while (at > 0) {
    const std::size_t found = text.rfind('\n', at - 1);
    if (found == std::string_view::npos) return 0;
    if (--breaks_to_pass == 0) return found + 1;
    at = found;
  }
  return 0;
}

std::string without_carriage_returns_before_line_feeds(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

}  // namespace

std::optional<std::string> LogTail::read(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (error) throw std::runtime_error("Cannot read " + name_of(file) + ": " + error.message());
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error("Cannot read " + name_of(file) + ": it is not a file");
  read_whole(file, content_);
  const std::string_view text(content_.data(), checked_utf8_length(content_, file));
  return without_carriage_returns_before_line_feeds(
      text.substr(start_of_last_lines(text, max_lines_)));
}

}  // namespace veltrin
