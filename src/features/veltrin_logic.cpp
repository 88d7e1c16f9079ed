#include "features/veltrin_logic.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "core/log/logger.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

const char* const kPutRate = "BEGIN m_vnputrate(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5); END;";
const char* const kAddChild = "BEGIN m_vnaddchild(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5); END;";

ComponentLogger logger() { return ComponentLogger("VELTRIN"); }

// The value of `key`, raising MissingPriceField when absent.
const Json& required(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) throw MissingPriceField(key);
  return *found;
}

// A document value as a bound parameter; the database converts texts itself.
db::Value bound(const Json& value, const char* key) {
  if (value.is_null()) return db::Value();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    throw std::invalid_argument(
        fmt::format("'{}' {} is too large for a whole number of the database", key, value.dump()));
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  throw std::invalid_argument(
      fmt::format("'{}' must be a number or a text, not {}", key, value.type_name()));
}

void append_entry_calls(const Json& entry, std::size_t index, std::vector<PriceCall>& calls) {
  if (!entry.is_object())
    throw std::invalid_argument(fmt::format("price entry {} is not an object", index + 1));
  db::Value date = bound(required(entry, "date"), "date");
  db::Value category = bound(required(entry, "category"), "category");
  db::Value ratecode = bound(required(entry, "ratecode"), "ratecode");
  db::Value price = bound(required(entry, "price"), "price");
  const Json& guests = required(entry, "guests");
  if (guests.is_number() && guests == 1)
    calls.push_back({kPutRate, {date, category, ratecode, price, std::int64_t{0}}});
  calls.push_back({kPutRate, {date, category, ratecode, price, bound(guests, "guests")}});

  auto children = entry.find("children_rates");
  if (children == entry.end()) return;
  if (!children->is_array())
    throw std::invalid_argument(
        fmt::format("children_rates of price entry {} is not a list", index + 1));
  for (const Json& child : *children) {
    if (!child.is_object())
      throw std::invalid_argument(
          fmt::format("a child rate of price entry {} is not an object", index + 1));
    db::Value child_price = bound(required(child, "price"), "price");
    db::Value age_category = bound(required(child, "age_category"), "age_category");
    calls.push_back({kAddChild, {date, category, ratecode, child_price, age_category}});
  }
}

// Steps 7 and 8 of a load, and the rollback of step 9, under one session.
bool run_calls(OracleWrapper& wrapper, const std::vector<PriceCall>& calls, std::size_t count) {
  OracleSession session = wrapper.session();
  try {
    if (!session.ensure_connected()) {
      logger().error("Failed to connect to Oracle database");
      return false;
    }
    logger().debug("Executing PL/SQL block");
    db::Connection& connection = *session.connection();
    std::unique_ptr<db::Cursor> cursor = connection.cursor();
    for (const PriceCall& call : calls) cursor->execute(call.sql, call.params);
    connection.commit();
    cursor->close();
    logger().info(fmt::format("Successfully processed {} price entries", count));
    return true;
  } catch (const std::exception& error) {
    logger().error(fmt::format("Error executing PL/SQL block: {}", error.what()));
    if (db::Connection* connection = session.connection()) {
      try {
        connection->rollback();
      } catch (const std::exception&) {
        // The connection is gone with its transaction; the next load reconnects.
      }
    }
    return false;
  }
}

bool load(const Json& prices, OracleWrapper& wrapper) {
  std::vector<PriceCall> calls = build_plsql(prices);
  logger().info(fmt::format("Built PL/SQL block with {} price entries", prices.size()));
  return run_calls(wrapper, calls, prices.size());
}

// Checks the document's form, then hands its prices to `load_prices`.
template <typename LoadPrices>
bool process_document(const Json& data, LoadPrices load_prices) {
  try {
    if (!data.is_object()) {
      logger().error("Invalid data format: expected dictionary");
      return false;
    }
    auto prices = data.find("prices");
    if (prices == data.end()) {
      logger().error("Missing 'prices' key in data");
      return false;
    }
    if (!prices->is_array()) {
      logger().error("Invalid prices format: expected list");
      return false;
    }
    if (prices->empty()) {
      logger().warning("Empty prices list - nothing to process");
      return true;
    }
    return load_prices(*prices);
  } catch (const std::exception& error) {
    logger().error(fmt::format("Error processing prices: {}", error.what()));
    return false;
  }
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_json_data(std::string_view body) {
  try {
    // The parser would take a NUL byte for the end of the text.
    if (std::size_t nul = body.find('\0'); nul != std::string_view::npos) {
      logger().error(fmt::format("JSON parsing error: a NUL byte at position {}", nul));
      return std::nullopt;
    }
    Json data = Json::parse(body);
    logger().debug("JSON data parsed successfully");
    if (data.is_null()) return std::nullopt;
    return data;
  } catch (const Json::parse_error& error) {
    logger().error(fmt::format("JSON parsing error: {}", error.what()));
  } catch (const std::exception& error) {
    logger().error(fmt::format("Unexpected error parsing JSON: {}", error.what()));
  }
  return std::nullopt;
}

std::vector<PriceCall> build_plsql(const nlohmann::ordered_json& prices) {
  std::vector<PriceCall> calls;
  try {
    std::size_t index = 0;
    for (const Json& entry : prices) append_entry_calls(entry, index++, calls);
  } catch (const MissingPriceField& missing) {
    logger().error(fmt::format("Missing required field in price data: {}", missing.what()));
    throw;
  } catch (const std::exception& error) {
    logger().error(fmt::format("Error building PL/SQL block: {}", error.what()));
    throw;
  }
  logger().debug(fmt::format("Generated PL/SQL block with {} price entries", prices.size()));
  return calls;
}

bool process_prices(const nlohmann::ordered_json& data, OracleWrapper& wrapper) {
  return process_document(data, [&wrapper](const Json& prices) { return load(prices, wrapper); });
}

bool process_prices(const nlohmann::ordered_json& data, const OracleEnvironment& oracle) {
  return process_document(data, [&oracle](const Json& prices) {
    std::unique_ptr<OracleWrapper> own = create_oracle_wrapper(oracle);
    bool loaded = load(prices, *own);
    own->disconnect();
    return loaded;
  });
}

bool validate_price_data(const nlohmann::ordered_json& price_data) {
  if (!price_data.is_object()) return false;
  for (const char* key : {"date", "category", "ratecode", "price", "guests"}) {
    if (!price_data.contains(key)) return false;
  }
  auto children = price_data.find("children_rates");
  if (children == price_data.end()) return true;
  if (!children->is_array()) return false;
  for (const Json& child : *children) {
    if (!child.is_object() || !child.contains("price") || !child.contains("age_category"))
      return false;
  }
  return true;
}

PriceLoading price_loading() {
  return {.parse = [](std::string_view body) { return parse_json_data(body); },
          .load = [](const nlohmann::ordered_json& document,
                     OracleWrapper& wrapper) { process_prices(document, wrapper); }};
}

}  // namespace veltrin
