#pragma once

// The shape of a price document, read in one place: its "prices" array, how
// many entries it holds and the first entry's date.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "core/http/price_loading.h"

namespace veltrin {

// The document's "prices" array, or null when it is not an object holding one.
const nlohmann::ordered_json* prices_of(const nlohmann::ordered_json& document);

// How many price entries the document holds: 0 without a "prices" array.
std::size_t entries_of(const nlohmann::ordered_json& document);

// "17 from 10.0.0.5 (3 entries, first date 2025-03-01)": enough to find the
// document again at its sender.
std::string document_label(const nlohmann::ordered_json& document, const DocumentOrigin& origin);

}  // namespace veltrin
