#pragma once

// The price-loading rule: one price document becomes an ordered list of calls
// of the PMS procedures m_vnputrate and m_vnaddchild, run as one transaction.
// Log lines go under [VELTRIN]. No state is kept between calls.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/oracle.h"
#include "core/http/price_loading.h"
#include "util/result.h"

namespace veltrin {

enum class PriceProcedure { m_vnputrate = 1, m_vnaddchild = 2 };

// One procedure call: which procedure, its bound values in order (date,
// category, rate code, price, then guest count or age category) and the
// price entry it comes from (its index from 0).
struct PriceCall {
  PriceProcedure procedure;
  db::Params params;
  std::size_t entry;
};

// A price entry or child rate lacks a required key; what() is the key in
// single quotes, e.g. 'guests'.
class MissingPriceField : public std::runtime_error {
 public:
  explicit MissingPriceField(const std::string& key) : std::runtime_error("'" + key + "'") {}
};

// The body parsed as JSON, or absent when it is not JSON or is the literal
// null (logged). Never raises.
std::optional<nlohmann::ordered_json> parse_json_data(std::string_view body);

// Every call for `prices` (an array of price entries), in order: for each
// entry, m_vnputrate with guest count 0 when its guests equals the number 1,
// m_vnputrate with its guests, then m_vnaddchild per child rate. The whole
// list is built before anything reaches the database. Raises MissingPriceField
// for a missing key and std::invalid_argument for a malformed entry, after
// logging it.
std::vector<PriceCall> build_plsql(const nlohmann::ordered_json& prices);

// Loads one document in one transaction: every call, then one commit; any
// failure rolls the whole document back. The session on `wrapper` (left
// connected) is held from the first call to the commit or rollback, so
// documents sharing a wrapper never interleave. True when loaded or when
// there was nothing to load, else the reason (already logged). Never raises.
Result<void> process_prices(const nlohmann::ordered_json& data, OracleWrapper& wrapper);
// The same over a wrapper made from `oracle` and disconnected at the end.
Result<void> process_prices(const nlohmann::ordered_json& data, const OracleEnvironment& oracle);

// Whether an entry has every required key and well-formed child rates
// (presence and kinds only). The load path does not call it.
bool validate_price_data(const nlohmann::ordered_json& price_data);

// The loading rule the HTTP server runs: parse_json_data and process_prices;
// a document the program's stop leaves unloaded is logged with its sender.
PriceLoading price_loading();

}  // namespace veltrin
