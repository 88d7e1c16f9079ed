// settings.ini text: parsed into sections, every value's percent references
// resolved as the settings store resolves them, and the text written back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/settings/ini_format.h"
#include "core/settings/ini_references.h"
#include "support/finding.h"

namespace {

using veltrin::fuzz::require;
using veltrin::ini::Section;
using veltrin::ini::Sections;

const Section* find_section(const Sections& sections, const std::string& name) {
  for (const auto& [section_name, keys] : sections)
    if (section_name == name) return &keys;
  return nullptr;
}

std::optional<std::string> find_key(const Section* keys, const std::string& key) {
  if (keys == nullptr) return std::nullopt;
  for (const auto& [name, value] : *keys)
    if (name == key) return value;
  return std::nullopt;
}

// The store's rule: the section's own key, else the DEFAULT section's.
std::optional<std::string> raw_value(const Sections& sections, const std::string& section,
                                     const std::string& key) {
  if (auto own = find_key(find_section(sections, section), key)) return own;
  return find_key(find_section(sections, veltrin::ini::kDefaultSection), key);
}

void resolve_every_value(const Sections& sections) {
  for (const auto& [section_name, keys] : sections) {
    const std::string& section = section_name;  // clang 14 cannot capture a structured binding
    for (const auto& [key, raw] : keys) {
      auto lookup = [&](const std::string& name) { return raw_value(sections, section, name); };
      try {
        std::string value = veltrin::ini::resolve_references(raw, key, section, lookup);
        require(veltrin::ini::percent_signs_valid(raw), "a lone percent sign was resolved");
        require(value.size() <= 1024 * 1024, "a resolved value grew beyond 1 MiB");
      } catch (const std::runtime_error&) {
        // A lone percent sign, a missing key, a loop or a value too long.
      }
    }
  }
}

// A store that writes one key rewrites the whole file: every other key must
// read back as it was.
void check_written_back(const Sections& sections) {
  for (const char* line_end : {"\n", "\r\n"}) {
    std::string text = veltrin::ini::format(sections, line_end);
    try {
      require(veltrin::ini::parse(text, "written") == sections,
              "written settings read back differently");
    } catch (const std::runtime_error&) {
      veltrin::fuzz::finding("written settings do not parse");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Sections sections;
  try {
    sections = veltrin::ini::parse(text, "settings.ini");
  } catch (const std::runtime_error&) {
    return 0;
  }
  resolve_every_value(sections);
  check_written_back(sections);
  return 0;
}
