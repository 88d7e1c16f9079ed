#pragma once

// The common shapes of JSON text read in one pass, for a program that takes
// many documents a second: the general parser spends most of its time per
// character and per member. What the quick path does not take it leaves to the
// general parser, so that every document is accepted or refused exactly as
// that parser decides, with its messages.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace veltrin::json_quick {

// The value `text` holds, equal to what nlohmann::ordered_json::parse gives
// (the same members in the same order, the same kinds of number); nothing when
// the text is not valid JSON or holds what the quick path leaves to the
// general parser: \u escapes, a byte-order mark, nesting deeper than
// kMaxDepth, integers beyond 64 bits, numbers that do not read back exactly as
// a finite double, or a key given twice in one object. Never raises but for
// memory.
std::optional<nlohmann::ordered_json> parse(std::string_view text);

inline constexpr int kMaxDepth = 100;

}  // namespace veltrin::json_quick
