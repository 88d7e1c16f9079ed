#include "core/db/sandbox/sandbox_price_json.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/db/driver/value_text.h"
#include "core/db/sandbox/sandbox_sqlite.h"
#include "util/value_notation.h"

namespace veltrin::db {

namespace {

using Json = nlohmann::ordered_json;

// Keyed by category and rate code; byte order, as SQLite's default collation.
using RateRecords = std::map<std::pair<std::string, std::string>, Json>;

Json json_value(const Value& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

Json& record_of(RateRecords& records, const std::string& day, const Value& category,
                const Value& ratecode) {
  auto [entry, added] = records.try_emplace({value_text(category), value_text(ratecode)});
  if (added) {
    entry->second = {{"date", day},
                     {"category", entry->first.first},
                     {"ratecode", entry->first.second},
                     {"prices", Json::array()},
                     {"children_rates", Json::array()}};
  }
  return entry->second;
}

// Runs `sql` for `day`; each row is category, rate code, a key column and a
// price, added as {key: ..., "price": ...} to the list `list` of the record of
// its category and rate code.
void collect(sqlite3* db, const char* sql, const std::string& day, const char* list,
             const char* key, RateRecords& records) {
  SqliteStatement query(db, sql);
  query.bind(1, day);
  while (query.step()) {
    Json& record = record_of(records, day, query.column(0), query.column(1));
    record[list].push_back(
        {{key, json_value(query.column(2))}, {"price", json_value(query.column(3))}});
  }
}

}  // namespace

std::optional<std::string> price_json_for_day(sqlite3* db, const std::string& day) {
  RateRecords records;
  collect(db,
          "SELECT category, ratecode, guests, price FROM pms_rates WHERE rate_date = ?1 "
          "ORDER BY category, ratecode, guests",
          day, "prices", "guests", records);
  collect(db,
          "SELECT category, ratecode, age_category, price FROM pms_child_rates "
          "WHERE rate_date = ?1 ORDER BY category, ratecode, age_category",
          day, "children_rates", "age_category", records);
  if (records.empty()) return std::nullopt;
  Json list = Json::array();
  for (auto& [key, record] : records) list.push_back(std::move(record));
  return to_one_line_json(list, false);
}

}  // namespace veltrin::db
