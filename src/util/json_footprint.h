#pragma once

// What a parsed JSON document holds in memory, so that a bound on waiting
// documents holds for what they become, not for the text they came as.

#include <cstddef>
#include <nlohmann/json.hpp>

namespace veltrin::json_footprint {

// The bytes `value` holds on the heap, its own node included: every value's
// node, every array's and object's storage as allocated, every string too long
// to sit inside its node, and the allocator's bookkeeping per allocation. An
// estimate within some ten per cent for glibc's allocator.
std::size_t bytes_of(const nlohmann::ordered_json& value);

}  // namespace veltrin::json_footprint
