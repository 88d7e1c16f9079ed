/*
 * Expands percent references by recursion. Each raw value is split into literal text and reference
 * names; literals go to the end of one shared result, and a reference is looked up and expanded in
 * place before the next piece is handled. Text already appended is not scanned again, so a percent
 * sign made from a doubled one cannot start a reference. Three limits, on depth, length and number
 * of references, stop the work by raising.
 */
#include "core/settings/ini_references.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "core/settings/ini_format.h"

namespace veltrin::ini {
namespace {

// Loops are not detected as such; this limit ends them. A key that refers to itself is looked up
// 11 times, and the eleventh raises.
constexpr int kMaxDepth = 10;
constexpr std::size_t kMaxLength = 1024 * 1024;
// References to empty values add no length; this bounds the time they take.
constexpr int kMaxReferences = 65536;

// Literal text, or the name of a reference.
struct Piece {
  std::string text;
  bool is_reference = false;
};

// The pieces of `raw`, or nothing when it holds a lone '%'.
std::optional<std::vector<Piece>> split_pieces(const std::string& raw) {
  // The last piece is always literal text, possibly empty, so characters can be added to it
  // without a check. A new one is opened after each reference.
  std::vector<Piece> pieces(1);
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] != '%') {
      pieces.back().text += raw[at];
    } else if (raw.compare(at, 2, "%%") == 0) {
      pieces.back().text += '%';
      ++at;
    } else {
      // The first ')' ends the name, so a name cannot hold one. The order of the tests matters: a
      // missing ')' is ruled out before its position is used. A '%' at the very end fails the
      // first comparison and counts as lone.
      std::size_t close = raw.find(')', at);
      if (raw.compare(at, 2, "%(") != 0 || close == std::string::npos || close == at + 2 ||
          raw.compare(close, 2, ")s") != 0)
        return std::nullopt;
      pieces.push_back({raw.substr(at + 2, close - at - 2), true});
      pieces.emplace_back();
      // Leaves the index on the 's', which the loop then steps over. For "%(url)s/x" the ')' is at
      // 5, the index becomes 6, and reading goes on at the slash.
      at = close + 1;
    }
  }
  return pieces;
}

// Resolves one value read from the file. Every level appends to one text, so
// that the bound on its length holds while it grows, whatever the nesting.
class Resolution {
 public:
  Resolution(const std::string& key, const std::string& section, const RawLookup& lookup)
      : key_(key), section_(section), lookup_(lookup) {}

  std::string run(const std::string& raw) {
    append(raw, key_, 0);
    return std::move(resolved_);
  }

 private:
  void append(const std::string& raw, const std::string& key, int depth) {
    auto pieces = split_pieces(raw);
    // Names the key whose own text is malformed, which may be a referenced one and not the key
    // first asked for.
    if (!pieces)
      throw std::runtime_error(fmt::format(
          "The value of '{}' in section [{}] holds a '%' that is neither '%%' nor a '%(name)s' "
          "reference",
          key, section_));
    for (const Piece& piece : *pieces) {
      if (piece.is_reference) {
        append_reference(lower_case(piece.text), key, depth);
      } else {
        append_text(piece.text);
      }
    }
  }

  void append_reference(const std::string& name, const std::string& key, int depth) {
    // The count runs over the whole resolution, not one level: ten levels of ten references each
    // would otherwise mean ten billion lookups.
    if (++references_ > kMaxReferences)
      throw std::runtime_error(
          fmt::format("The value of '{}' in section [{}] takes more than {} references to resolve",
                      key_, section_, kMaxReferences));
    std::optional<std::string> target = lookup_(name);
    if (!target)
      throw std::runtime_error(
          fmt::format("The value of '{}' in section [{}] refers to '{}', which does not exist", key,
                      section_, name));
    if (depth == kMaxDepth)
      throw std::runtime_error(
          fmt::format("The value of '{}' in section [{}] nests references more than {} deep", key,
                      section_, kMaxDepth));
    append(*target, name, depth + 1);
  }

  void append_text(const std::string& text) {
    // The result never exceeds the limit, so this subtraction cannot wrap below zero, while adding
    // the sizes first is avoided.
    if (text.size() > kMaxLength - resolved_.size())
      throw std::runtime_error(
          fmt::format("The value of '{}' in section [{}] grows past {} MiB when its references "
                      "are resolved",
                      key_, section_, kMaxLength >> 20));
    resolved_ += text;
  }

  // These refer to the caller's arguments, which outlive the object because it exists only within
  // one call.
  const std::string& key_;
  const std::string& section_;
  const RawLookup& lookup_;
  std::string resolved_;
  int references_ = 0;
};

}  // namespace

// Checks form alone; whether the named keys exist shows only on resolving.
bool percent_signs_valid(const std::string& raw) { return split_pieces(raw).has_value(); }

std::string resolve_references(const std::string& raw, const std::string& key,
                               const std::string& section, const RawLookup& lookup) {
  return Resolution(key, section, lookup).run(raw);
}

}  // namespace veltrin::ini
