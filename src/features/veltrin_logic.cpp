/*
 * Takes a price document from JSON text to committed database calls. parse_json_data() yields the
 * document, process_document() checks its outer form, build_plsql() expands its entries into an
 * ordered list of calls, and run_calls() executes them under one session with a single commit or a
 * rollback. Errors in the document travel as exceptions up to process_document(), which turns them
 * into bad_input; database errors are turned into a Result inside run_calls(). price_loading()
 * bundles these steps as functions for the HTTP server.
 */
#include "features/veltrin_logic.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "core/db/database_failure.h"
#include "core/log/logger.h"
#include "features/price_call_rows.h"
#include "features/price_document.h"
#include "util/json_quick_parse.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

ComponentLogger logger() { return ComponentLogger("VELTRIN"); }

// The member `key` of an object, or null. Members compared as views: every
// key of every entry is looked up here.
const Json* member(const Json& object, std::string_view key) {
  // A linear scan that returns the first match. The object must really be an object, as get_ref
  // throws otherwise, so callers test is_object() first. The pointer refers into `object` and is
  // valid only while that stays unchanged.
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>())
    if (name == key) return &value;
  return nullptr;
}

// The value of `key`, raising MissingPriceField when absent.
const Json& required(const Json& object, const char* key) {
  // A key present with the value null counts as found; bound() then makes it an empty db::Value.
  const Json* found = member(object, key);
  if (found == nullptr) throw MissingPriceField(key);
  return *found;
}

// A document value as a bound parameter; the database converts texts itself.
db::Value bound(const Json& value, const char* key) {
  if (value.is_null()) return db::Value();
  // This test must precede the integer branch, because is_number_integer() is also true for
  // unsigned values and the conversion to int64 would wrap. 9223372036854775807 passes;
  // 9223372036854775808 is refused.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    throw std::invalid_argument(
        fmt::format("'{}' {} is too large for a whole number of the database", key, value.dump()));
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  // Reached by booleans, arrays and objects.
  throw std::invalid_argument(
      fmt::format("'{}' must be a number or a text, not {}", key, value.type_name()));
}

// The first `count` values of `values`, with room for a call's five.
db::Params first_values(const db::Params& values, std::size_t count) {
  // `count` must not exceed values.size(). Reserving before assign() lets the caller append the
  // remaining values without another allocation.
  db::Params call;
  call.reserve(5);
  call.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  return call;
}

// Appends the calls of one entry. An entry with guests 1 and two child rates gives four: the rate
// with 0 guests, the rate with 1 guest, and two child calls. `index` counts from 0, whereas error
// messages show index + 1, so the third entry is stored as 2 and named as 3.
void append_entry_calls(const Json& entry, std::size_t index, std::vector<PriceCall>& calls) {
  if (!entry.is_object())
    throw std::invalid_argument(fmt::format("price entry {} is not an object", index + 1));
  // Built in place, each value read once: every entry passes here.
  db::Params rate;
  rate.reserve(5);
  for (const char* key : {"date", "category", "ratecode", "price"})
    rate.push_back(bound(required(entry, key), key));
  const Json& guests = required(entry, "guests");
  // The comparison is numeric, so 1.0 matches as well; the text "1" does not. `rate` holds exactly
  // four values at this point, and the guest count is added after this block for the regular call.
  if (guests.is_number() && guests == 1) {
    db::Params no_guests = first_values(rate, 4);
    no_guests.emplace_back(std::in_place_type<std::int64_t>, 0);
    calls.push_back({PriceProcedure::m_vnputrate, std::move(no_guests), index});
  }
  rate.push_back(bound(guests, "guests"));

  // An absent key means no child rates. A null or any other non-array value is refused below.
  const Json* children = member(entry, "children_rates");
  if (children == nullptr) {
    calls.push_back({PriceProcedure::m_vnputrate, std::move(rate), index});
    return;
  }
  // Copied, not moved, because the child calls below still take their first three values from
  // `rate`.
  calls.push_back({PriceProcedure::m_vnputrate, rate, index});
  if (!children->is_array())
    throw std::invalid_argument(
        fmt::format("children_rates of price entry {} is not a list", index + 1));
  for (const Json& child : *children) {
    if (!child.is_object())
      throw std::invalid_argument(
          fmt::format("a child rate of price entry {} is not an object", index + 1));
    db::Params values = first_values(rate, 3);  // date, category, rate code
    values.push_back(bound(required(child, "price"), "price"));
    values.push_back(bound(required(child, "age_category"), "age_category"));
    calls.push_back({PriceProcedure::m_vnaddchild, std::move(values), index});
  }
}

// The calls and their commit, or the rollback, under one session.
Result<void> run_calls(OracleWrapper& wrapper, const std::vector<PriceCall>& calls,
                       std::size_t count) {
  // Declared outside the try block so that the handler still holds the session while it rolls
  // back. Otherwise another document could use the connection in between.
  OracleSession session = wrapper.session();
  try {
    // No call has been made yet, so this returns without a rollback and passes on the kind of the
    // connection failure.
    if (Result<void> connected = session.ensure_connected(); !connected) {
      logger().error("Failed to connect to Oracle database");
      return Failure{connected.kind(),
                     "Failed to connect to Oracle database: " + connected.reason()};
    }
    logger().debug("Executing PL/SQL block");
    db::Connection& connection = *session.connection();
    std::unique_ptr<db::Cursor> cursor = connection.cursor();
    run_price_calls(*cursor, calls);
    connection.commit();
    cursor->close();
    logger().info(fmt::format("Successfully processed {} price entries", count));
    return {};
  } catch (const std::exception& error) {
    std::string reason = fmt::format("Error executing PL/SQL block: {}", error.what());
    logger().error(reason);
    // A driver error is classified by database_failure(); another exception is reported as
    // internal.
    const auto* database_error = dynamic_cast<const db::DatabaseError*>(&error);
    // The pointer may be null, in which case there is nothing to roll back.
    if (db::Connection* connection = session.connection()) {
      try {
        connection->rollback();
      } catch (const std::exception&) {
        // The connection is gone with its transaction; the next load reconnects.
      }
    }
    return Failure{
        database_error ? db::database_failure(*database_error).kind : FailureKind::internal,
        reason};
  }
}

// The calls are built before the session is taken, so a malformed entry throws without occupying
// the wrapper. The count passed on is that of price entries, not of calls, which can be higher.
Result<void> load(const Json& prices, OracleWrapper& wrapper) {
  std::vector<PriceCall> calls = build_plsql(prices);
  logger().info(fmt::format("Built PL/SQL block with {} price entries", prices.size()));
  return run_calls(wrapper, calls, prices.size());
}

// Checks the document's form, then hands its prices to `load_prices`.
template <typename LoadPrices>
Result<void> process_document(const Json& data, LoadPrices load_prices) {
  // Logs the reason and returns it as bad_input, so the log and the caller get the same words.
  auto refuse = [](const std::string& reason) {
    logger().error(reason);
    return Failure{FailureKind::bad_input, reason};
  };
  try {
    if (!data.is_object()) return refuse("Invalid data format: expected dictionary");
    auto prices = data.find("prices");
    if (prices == data.end()) return refuse("Missing 'prices' key in data");
    if (!prices->is_array()) return refuse("Invalid prices format: expected list");
    // An empty list counts as success. load_prices is not called, so no database connection is
    // needed.
    if (prices->empty()) {
      logger().warning("Empty prices list - nothing to process");
      return {};
    }
    return load_prices(*prices);
  } catch (const MissingPriceField& missing) {
    logger().error(fmt::format("Error processing prices: {}", missing.what()));
    return Failure{FailureKind::bad_input,
                   fmt::format("Missing required field in price data: {}", missing.what())};
  } catch (const std::invalid_argument& error) {
    return refuse(fmt::format("Error processing prices: {}", error.what()));
  } catch (const std::exception& error) {
    std::string reason = fmt::format("Error processing prices: {}", error.what());
    logger().error(reason);
    return Failure{FailureKind::internal, reason};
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
    // The quick reader takes the usual documents; the rest, refusals among
    // them, go to the general parser, which alone decides and words them.
    std::optional<Json> quick = json_quick::parse(body);
    Json data = quick ? std::move(*quick) : Json::parse(body);
    logger().debug("JSON data parsed successfully");
    if (data.is_null()) return std::nullopt;
    return data;
  } catch (const Json::parse_error& error) {
    // Both handlers fall through to the final return, so a parse failure and an unexpected error
    // look alike to the caller and differ only in the log.
    logger().error(fmt::format("JSON parsing error: {}", error.what()));
  } catch (const std::exception& error) {
    logger().error(fmt::format("Unexpected error parsing JSON: {}", error.what()));
  }
  return std::nullopt;
}

std::vector<PriceCall> build_plsql(const nlohmann::ordered_json& prices) {
  std::vector<PriceCall> calls;
  // A lower bound, since each entry gives at least one call; guests of 1 and child rates make the
  // list grow beyond it.
  calls.reserve(prices.size());
  try {
    std::size_t index = 0;
    for (const Json& entry : prices) append_entry_calls(entry, index++, calls);
  } catch (const MissingPriceField& missing) {
    logger().error(fmt::format("Missing required field in price data: {}", missing.what()));
    // Rethrown with its type intact, because process_document() chooses the failure's kind and
    // wording by that type.
    throw;
  } catch (const std::exception& error) {
    logger().error(fmt::format("Error building PL/SQL block: {}", error.what()));
    throw;
  }
  logger().debug(fmt::format("Generated PL/SQL block with {} price entries", prices.size()));
  return calls;
}

Result<void> process_prices(const nlohmann::ordered_json& data, OracleWrapper& wrapper) {
  return process_document(data, [&wrapper](const Json& prices) { return load(prices, wrapper); });
}

Result<void> process_prices(const nlohmann::ordered_json& data, const OracleEnvironment& oracle) {
  return process_document(data, [&oracle](const Json& prices) {
    // The wrapper is made inside the callback, so a document refused for its form, or one with an
    // empty list, never creates one.
    std::unique_ptr<OracleWrapper> own = create_oracle_wrapper(oracle);
    Result<void> loaded = load(prices, *own);
    own->disconnect();
    return loaded;
  });
}

bool validate_price_data(const nlohmann::ordered_json& price_data) {
  if (!price_data.is_object()) return false;
  for (const char* key : {"date", "category", "ratecode", "price", "guests"}) {
    if (!price_data.contains(key)) return false;
  }
  // Child rates are optional, but the key must hold an array when present; null gives false. An
  // empty array passes.
  auto children = price_data.find("children_rates");
  if (children == price_data.end()) return true;
  if (!children->is_array()) return false;
  for (const Json& child : *children) {
    if (!child.is_object() || !child.contains("price") || !child.contains("age_category"))
      return false;
  }
  return true;
}

// The functions capture nothing, so they stay valid after this call returns and share no state of
// their own.
PriceLoading price_loading() {
  PriceLoading loading;
  loading.parse = [](std::string_view body) { return parse_json_data(body); };
  loading.entries = [](const Json& document) { return entries_of(document); };
  loading.load = [](const Json& document, const DocumentOrigin&, OracleWrapper& wrapper) {
    return process_prices(document, wrapper);
  };
  // `started` separates two cases. Once loading has begun the commit may or may not have gone
  // through, so the message says "may not be loaded"; before that the document was certainly not
  // loaded.
  loading.not_loaded = [](const Json& document, const DocumentOrigin& origin, bool started) {
    std::string label = document_label(document, origin);
    logger().error(started ? fmt::format("Price document {} may not be loaded: the program "
                                         "stopped while it was being loaded",
                                         label)
                           : fmt::format("Price document {} was not loaded: the program stopped "
                                         "before its turn",
                                         label));
  };
  return loading;
}

}  // namespace veltrin
