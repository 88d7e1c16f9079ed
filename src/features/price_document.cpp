/*
 * Finds the price array in a document and derives the entry count and a label for the document
 * from it; a document of another shape counts as having no entries.
 */
#include "features/price_document.h"

#include <fmt/format.h>

namespace veltrin {

const nlohmann::ordered_json* prices_of(const nlohmann::ordered_json& document) {
  if (!document.is_object()) return nullptr;
  auto prices = document.find("prices");
  return prices != document.end() && prices->is_array() ? &*prices : nullptr;
}

std::size_t entries_of(const nlohmann::ordered_json& document) {
  const nlohmann::ordered_json* prices = prices_of(document);
  return prices ? prices->size() : 0;
}

std::string document_label(const nlohmann::ordered_json& document, const DocumentOrigin& origin) {
  std::string label = fmt::format("{} from {}", origin.number, origin.sender);
  const nlohmann::ordered_json* prices = prices_of(document);
  // Without a price array the label ends after the sender; an empty array adds " (0 entries)".
  if (prices == nullptr) return label;
  label += fmt::format(" ({} entries", prices->size());
  if (!prices->empty() && prices->front().is_object()) {
    auto date = prices->front().find("date");
    // A date that is not a string, such as the number 20250301, appears as its JSON text.
    if (date != prices->front().end())
      label += ", first date " + (date->is_string() ? date->get<std::string>() : date->dump());
  }
  return label + ")";
}

}  // namespace veltrin
