/*
 * Reads one day's price text by running a scalar query with the date bound as its parameter, and
 * logs what came back.
 */
#include "features/price_day_source.h"

#include <fmt/format.h>

#include "core/db/driver/value_text.h"
#include "features/text_preview.h"

namespace veltrin {
namespace {

constexpr const char* kPriceQuery = "SELECT m_qxpricejson(:1) FROM DUAL";

}  // namespace

PriceDaySource::PriceDaySource(OracleWrapper& wrapper, const ComponentLogger& logger)
    : wrapper_(wrapper), logger_(logger) {}

Result<std::optional<std::string>> PriceDaySource::fetch(const std::string& date_str) const {
  logger_.info("Fetching price data from Oracle for date: " + date_str);
  logger_.debug(std::string("Executing Oracle query: ") + kPriceQuery);
  Result<db::Value> fetched = wrapper_.execute_scalar(kPriceQuery, {date_str});
  // A failed query and a null value share the warning but part below: the first is returned as a
  // failure, the second as a success holding an empty optional, so a caller has to check both
  // levels.
  if (!fetched || std::holds_alternative<std::monostate>(*fetched)) {
    logger_.warning("No price data returned from Oracle for date: " + date_str);
    if (!fetched) return fetched.failure();
    return std::optional<std::string>();
  }
  std::string text = db::value_text(*fetched);
  logger_.info(fmt::format("Successfully fetched {} bytes of price data for date: {}",
                           character_count(text), date_str));
  logger_.debug("Raw data preview: " + first_characters(text, 200) + "...");
  return std::optional<std::string>(std::move(text));
}

}  // namespace veltrin
