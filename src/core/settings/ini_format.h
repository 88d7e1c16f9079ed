#pragma once

// The text form of settings.ini: parsing it into ordered sections and writing
// them back. Percent references are left as they are (see ini_references.h).

#include <string>
#include <utility>
#include <vector>

namespace veltrin::ini {

using Section = std::vector<std::pair<std::string, std::string>>;  // keys in file order
using Sections = std::vector<std::pair<std::string, Section>>;     // sections in file order

// Keys under this section count as present in every section.
inline constexpr const char* kDefaultSection = "DEFAULT";

// Parses UTF-8 INI text. Section names keep their letter case; keys are
// lower-cased; blanks around keys and values are dropped; an indented line
// after a key line continues its value after a line break; lines whose first
// non-blank character is '#' or ';' and blank lines are skipped. Accepts LF
// and CR LF line ends. Raises std::runtime_error naming `source` and the line
// when the text is not UTF-8, a key stands before the first section, a section
// or a key of one section repeats, or a line is none of the above.
Sections parse(const std::string& text, const std::string& source);

// Each section as "[name]", then "key = value" lines (a line break inside a
// value becomes a line end and a tab), then an empty line; every line ends
// with `line_end`. Blanks around a value and value lines that are blank or
// begin with '#' or ';' do not read back.
std::string format(const Sections& sections, const char* line_end);

// ASCII lower case, as keys are compared and stored.
std::string lower_case(std::string text);

// Raise std::runtime_error unless parse() reads format()'s output of `key`
// (or of `section`) back as the same name.
void check_writable_key(const std::string& key);
void check_writable_section(const std::string& section);

}  // namespace veltrin::ini
