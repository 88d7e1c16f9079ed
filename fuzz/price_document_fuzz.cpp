// The body of POST /load, read as the server reads it and held to what the
// general JSON parser makes of it, up to the list of procedure calls built
// from its prices (the list is complete before anything reaches the
// database, so no database is needed here).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "features/veltrin_logic.h"
#include "support/finding.h"
#include "support/quiet_log.h"

namespace {

using Json = nlohmann::ordered_json;
using veltrin::fuzz::require;

// What the general parser alone makes of `body`: the value, or nothing when it
// refuses it. parse_json_data reads most bodies another way and must agree.
std::optional<Json> general_parse(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    Json value = Json::parse(body);
    if (value.is_null()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool every_entry_has_its_keys(const Json& prices) {
  for (const Json& entry : prices) {
    if (!veltrin::validate_price_data(entry)) return false;
  }
  return true;
}

// Builds the calls and holds the builder to what its header and the entry
// check promise about each other.
void build_calls(const Json& prices) {
  try {
    std::vector<veltrin::PriceCall> calls = veltrin::build_plsql(prices);
    require(calls.size() >= prices.size(), "a price entry gave no call");
    for (const veltrin::PriceCall& call : calls)
      require(call.params.size() == 5, "a procedure call does not bind five values");
  } catch (const veltrin::MissingPriceField&) {
    // The entry check looks for the same keys: it must have refused an entry too.
    require(!every_entry_has_its_keys(prices),
            "a key is missing for the builder but not for validate_price_data");
  } catch (const std::invalid_argument&) {
    // A malformed value: refused as the header says.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veltrin::fuzz::quiet_log();
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<Json> document = veltrin::parse_json_data(body);
  std::optional<Json> general = general_parse(body);
  require(document.has_value() == general.has_value(),
          "parse_json_data and the general parser disagree on whether the body is a document");
  // dump() tells a whole number from a fraction (1 from 1.0), == does not.
  require(!document || document->dump() == general->dump(),
          "parse_json_data read the body otherwise than the general parser");
  if (!document) return 0;
  require(!document->is_null(), "parse_json_data gave the literal null as a document");
  if (!document->is_object()) return 0;
  auto prices = document->find("prices");
  if (prices == document->end() || !prices->is_array()) return 0;
  build_calls(*prices);
  return 0;
}
