/*
 * Turns settings text into ordered sections and back. The way in checks the encoding of the whole
 * text, then feeds it line by line to a parser that remembers the last key line and its indent,
 * which decide whether the next line continues a value or starts something new. The way out writes
 * keys without indent and continuation lines behind a tab, so that the parser can tell them apart.
 * The two name checks refuse names that this round trip would change.
 */
#include "core/settings/ini_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "util/text.h"

namespace veltrin::ini {
namespace {

using text::first_invalid_utf8;
using text::kBlanks;
using text::trim;

// Needs non-empty content, since it looks at the first character; both callers rule out empty text
// first.
bool is_comment(std::string_view content) {
  return content.front() == '#' || content.front() == ';';
}

// A name of at least one character is required, so "[]" is no header. Only the outer brackets
// count: "[a]b]" is the section "a]b".
bool is_header(std::string_view content) {
  return content.size() > 2 && content.front() == '[' && content.back() == ']';
}

// Reads lines one by one into sections.
class Parser {
 public:
  explicit Parser(const std::string& source) : source_(source) {}

  void read_line(std::string_view line) {
    ++line_number_;
    std::string_view content = trim(line);
    // Leaving here keeps the open key as it is, so an indented line after a blank line or comment
    // still continues the value above it.
    if (content.empty() || is_comment(content)) return;
    std::size_t indent = line.find_first_not_of(kBlanks);
    // This test comes before the header test: under a key line an indented "[x]" is more value
    // text, not a section. The indent is compared with that of the key line, so keys that are all
    // indented alike remain separate keys.
    if (open_key_ && indent > key_indent_) {
      current().back().second += "\n" + std::string(content);
    } else if (is_header(content)) {
      start_section(std::string(content.substr(1, content.size() - 2)));
    } else {
      add_key(content, indent);
    }
  }

  // Moves the result out, so the parser is finished after this call.
  Sections take() { return std::move(sections_); }

 private:
  [[noreturn]] void fail(const std::string& problem) const {
    throw std::runtime_error(fmt::format("{}: line {}: {}", source_, line_number_, problem));
  }

  Section& current() { return sections_.back().second; }

  void start_section(std::string name) {
    // Compared with letter case, so [Mail] and [mail] are two sections.
    auto same = [&name](const auto& section) { return section.first == name; };
    if (std::any_of(sections_.begin(), sections_.end(), same))
      fail(fmt::format("section [{}] occurs twice", name));
    sections_.emplace_back(std::move(name), Section{});
    // With no key open, an indented line right after a header is read as a key line.
    open_key_ = false;
  }

  void add_key(std::string_view content, std::size_t indent) {
    std::size_t delimiter = content.find_first_of("=:");
    if (delimiter == std::string_view::npos) fail("not a section header, key line or comment");
    if (sections_.empty()) fail("a key line stands before the first section header");
    // Lower-casing comes before the search for a repeat, so "Port" and "port" in one section
    // clash.
    std::string key = lower_case(std::string(trim(content.substr(0, delimiter))));
    if (key.empty()) fail("a key line without a key");
    auto same = [&key](const auto& entry) { return entry.first == key; };
    if (std::any_of(current().begin(), current().end(), same))
      fail(fmt::format("key '{}' occurs twice in section [{}]", key, sections_.back().first));
    current().emplace_back(std::move(key), std::string(trim(content.substr(delimiter + 1))));
    open_key_ = true;
    key_indent_ = indent;
  }

  std::string source_;
  std::size_t line_number_ = 0;
  Sections sections_;
  bool open_key_ = false;
  std::size_t key_indent_ = 0;
};

std::size_t line_of(std::string_view text, std::size_t at) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

}  // namespace

Sections parse(const std::string& text, const std::string& source) {
  // Checked before any line is read, so the lines can be cut and trimmed as plain bytes.
  if (auto bad = first_invalid_utf8(text))
    throw std::runtime_error(
        fmt::format("{}: line {}: the text is not valid UTF-8", source, line_of(text, *bad)));
  Parser parser(source);
  std::string_view rest = text;
  while (!rest.empty()) {
    // A last line without a line feed gives npos here, which the minimum turns into the rest of
    // the text. The minimum two lines below then keeps the step over the line feed from passing
    // the end.
    std::size_t end = std::min(rest.find('\n'), rest.size());
    parser.read_line(rest.substr(0, end));  // a CR before the LF is a blank to trim
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return parser.take();
}

std::string format(const Sections& sections, const char* line_end) {
  // The tab gives these lines a deeper indent than their key, which is written at column 0. With
  // CR LF ends the value "a", line break, "b" becomes "a", CR LF, tab, "b".
  std::string continuation = std::string(line_end) + "\t";
  std::string text;
  for (const auto& [name, keys] : sections) {
    text += "[" + name + "]" + line_end;
    for (const auto& [key, value] : keys) {
      text += key + " = ";
      for (char c : value) {
        if (c == '\n') {
          text += continuation;
        } else {
          text += c;
        }
      }
      text += line_end;
    }
    text += line_end;
  }
  return text;
}

std::string lower_case(std::string text) {
  // Only the ASCII letters change, whatever the locale; bytes of multi-byte UTF-8 characters lie
  // outside the range and stay whole.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void check_writable_key(const std::string& key) {
  // The emptiness test must come first, because the later ones read the first character. A leading
  // '[' is refused since a value ending in ']' would turn the whole line into a header.
  bool fits = !key.empty() && trim(key) == key &&
              key.find_first_of("=:\n\r") == std::string::npos && key.front() != '[' &&
              !is_comment(key);
  if (!fits)
    throw std::runtime_error(fmt::format(
        "'{}' cannot be a settings key: it must not be empty, begin or end with a blank, "
        "begin with '[', '#' or ';', or hold '=', ':' or a line break",
        key));
}

void check_writable_section(const std::string& section) {
  // A ']' or outer blanks are allowed: parsing strips only the outermost brackets and leaves the
  // name between them untrimmed.
  if (section.empty() || section.find_first_of("\n\r") != std::string::npos)
    throw std::runtime_error(fmt::format(
        "'{}' cannot be a settings section: it must not be empty or hold a line break", section));
}

}  // namespace veltrin::ini
