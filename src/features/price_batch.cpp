/*
 * Appends each record's one-line JSON to the batch text, with a separator before every record but
 * the first.
 */
#include "features/price_batch.h"

#include "util/value_notation.h"

namespace veltrin {

void PriceBatch::add(const nlohmann::ordered_json& record) {
  std::string written = to_one_line_json(record, false);
  serialised_bytes_ += written.size();
  if (element_count_ > 0) items_ += ", ";
  items_ += written;
  ++element_count_;
}

}  // namespace veltrin
