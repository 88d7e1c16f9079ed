#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

namespace veltrin::db {

// The rates of `day` ("yyyy-mm-dd") as the text of a JSON array, or nothing
// when the day has neither rates nor child rates. One record per category and
// rate code, ordered by both, in this form:
//   {"date": "2025-03-05", "category": "DBL", "ratecode": "BAR",
//    "prices": [{"guests": 0, "price": 100.0}, ...],
//    "children_rates": [{"age_category": "C1", "price": 30.0}, ...]}
// prices ordered by guests, children_rates by age category; either list may
// be empty. Written on one line with ", " and ": " separators. Raises
// DatabaseError.
std::optional<std::string> price_json_for_day(sqlite3* db, const std::string& day);

}  // namespace veltrin::db
