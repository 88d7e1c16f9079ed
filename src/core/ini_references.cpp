/*
 * Expands %(name)s references in an INI value: the raw text is split into literal and reference
 * pieces, and each reference is replaced by its looked-up value, itself expanded the same way. The
 * validity check and the expansion share one splitter, so they agree on which percent signs are
 * acceptable. Failures in the expansion are raised as std::runtime_error.
 */
#include "core/ini_references.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "core/ini_format.h"

namespace veltrin::ini {
namespace {

// Also ends circular references: a value that refers to itself raises after ten expansions instead
// of recursing without end.
constexpr int kMaxDepth = 10;

// Literal text, or the name of a reference.
struct Piece {
  std::string text;
  bool is_reference = false;
};

// The pieces of `raw`, or nothing when it holds a lone '%'.
std::optional<std::vector<Piece>> split_pieces(const std::string& raw) {
  // Starts with one empty literal, so back() exists for the first character.
  std::vector<Piece> pieces(1);
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] != '%') {
      pieces.back().text += raw[at];
    } else if (raw.compare(at, 2, "%%") == 0) {
      pieces.back().text += '%';
      ++at;
    } else {
      // In "a%(b)sc" the '%' is at 1 and ')' at 4, so the name is "b" and scanning resumes at 'c'.
      // An empty name, as in "%()s", is refused.
      std::size_t close = raw.find(')', at);
      if (raw.compare(at, 2, "%(") != 0 || close == std::string::npos || close == at + 2 ||
          raw.compare(close, 2, ")s") != 0)
        return std::nullopt;
      pieces.push_back({raw.substr(at + 2, close - at - 2), true});
      // Opens a new literal, so the text that follows is not added to the name.
      pieces.emplace_back();
      at = close + 1;
    }
  }
  return pieces;
}

std::string resolve(const std::string& raw, const std::string& key, const std::string& section,
                    const RawLookup& lookup, int depth) {
  auto pieces = split_pieces(raw);
  if (!pieces)
    throw std::runtime_error(fmt::format(
        "The value of '{}' in section [{}] holds a '%' that is neither '%%' nor a '%(name)s' "
        "reference",
        key, section));
  std::string resolved;
  for (const Piece& piece : *pieces) {
    if (!piece.is_reference) {
      resolved += piece.text;
      continue;
    }
    // Lower-cased before the lookup, so %(Host)s and %(host)s ask for the same key.
    std::string name = lower_case(piece.text);
    std::optional<std::string> target = lookup(name);
    if (!target)
      throw std::runtime_error(
          fmt::format("The value of '{}' in section [{}] refers to '{}', which does not exist", key,
                      section, name));
    if (depth == kMaxDepth)
      throw std::runtime_error(
          fmt::format("The value of '{}' in section [{}] nests references more than {} deep", key,
                      section, kMaxDepth));
    // Passes the referenced name as the key, so an error deeper down names the value that holds
    // it.
    resolved += resolve(*target, name, section, lookup, depth + 1);
  }
  return resolved;
}

}  // namespace

bool percent_signs_valid(const std::string& raw) { return split_pieces(raw).has_value(); }

std::string resolve_references(const std::string& raw, const std::string& key,
                               const std::string& section, const RawLookup& lookup) {
  return resolve(raw, key, section, lookup, 0);
}

}  // namespace veltrin::ini
