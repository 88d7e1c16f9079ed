#include "core/db/sandbox/sandbox_price_json.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/db/sandbox/sandbox_sqlite.h"

namespace veltrin::db {

namespace {

// Each list element is kept as its JSON text.
struct RateRecord {
  std::vector<std::string> prices;
  std::vector<std::string> children_rates;
};

// Keyed by category and rate code; byte order, as SQLite's default collation.
using RateRecords = std::map<std::pair<std::string, std::string>, RateRecord>;

std::string json_text(const Value& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) return nlohmann::json(*number).dump();
  if (const auto* text = std::get_if<std::string>(&value)) {
    return nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return "null";
}

std::string text_of(const Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text == nullptr ? json_text(value) : *text;
}

// Runs `sql` for `day`; each row is category, rate code, a key column and a
// price, added by `add` to the record of its category and rate code.
template <typename Add>
void collect(sqlite3* db, const char* sql, const std::string& day, RateRecords& records, Add add) {
  SqliteStatement query(db, sql);
  query.bind(1, day);
  while (query.step()) {
    RateRecord& record = records[{text_of(query.column(0)), text_of(query.column(1))}];
    add(record, json_text(query.column(2)), json_text(query.column(3)));
  }
}

void collect_rates(sqlite3* db, const std::string& day, RateRecords& records) {
  collect(
      db,
      "SELECT category, ratecode, guests, price FROM pms_rates WHERE rate_date = ?1 "
      "ORDER BY category, ratecode, guests",
      day, records, [](RateRecord& record, const std::string& guests, const std::string& price) {
        record.prices.push_back(fmt::format("{{\"guests\": {}, \"price\": {}}}", guests, price));
      });
}

void collect_child_rates(sqlite3* db, const std::string& day, RateRecords& records) {
  collect(
      db,
      "SELECT category, ratecode, age_category, price FROM pms_child_rates WHERE rate_date = ?1 "
      "ORDER BY category, ratecode, age_category",
      day, records,
      [](RateRecord& record, const std::string& age_category, const std::string& price) {
        record.children_rates.push_back(
            fmt::format("{{\"age_category\": {}, \"price\": {}}}", age_category, price));
      });
}

std::string record_text(const std::string& day, const std::pair<std::string, std::string>& key,
                        const RateRecord& record) {
  return fmt::format(
      "{{\"date\": {}, \"category\": {}, \"ratecode\": {}, \"prices\": [{}], \"children_rates\": "
      "[{}]}}",
      json_text(day), json_text(key.first), json_text(key.second), fmt::join(record.prices, ", "),
      fmt::join(record.children_rates, ", "));
}

}  // namespace

std::optional<std::string> price_json_for_day(sqlite3* db, const std::string& day) {
  RateRecords records;
  collect_rates(db, day, records);
  collect_child_rates(db, day, records);
  if (records.empty()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& [key, record] : records) texts.push_back(record_text(day, key, record));
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

}  // namespace veltrin::db
