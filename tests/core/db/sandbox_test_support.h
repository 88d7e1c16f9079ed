/*
 * Wraps the connection and cursor calls that the tests repeat, so that a test reads as SQL in and
 * values out. The read helpers build on each other: count_rows calls scalar, which calls query.
 * The write helpers run one block through a new cursor and never commit, so a test that reads
 * through another connection must commit first.
 */
#pragma once

// Helpers shared by the sandbox driver's tests: every call goes through the
// public driver interface.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/open_connection.h"

namespace veltrin::db::test {

// The file name is relative, so the current working folder decides which database is opened.
inline constexpr const char* kSandbox = "scott/tiger@sandbox:pms.db";

inline std::unique_ptr<Connection> connect(const std::string& connect_string = kSandbox) {
  return open_connection(connect_string);
}

// Every row of `sql`, fetched in batches.
inline std::vector<Row> query(Connection& connection, const std::string& sql,
                              const Params& params = {}) {
  auto cursor = connection.cursor();
  cursor->execute(sql, params);
  std::vector<Row> rows;
  // An empty batch marks the end, so a statement without rows gives an empty vector.
  for (auto batch = cursor->fetchmany(); !batch.empty(); batch = cursor->fetchmany()) {
    rows.insert(rows.end(), batch.begin(), batch.end());
  }
  return rows;
}

inline Value scalar(Connection& connection, const std::string& sql, const Params& params = {}) {
  auto rows = query(connection, sql, params);
  // No row and a NULL in the first row both come back as an empty Value.
  return rows.empty() ? Value() : rows.front().front();
}

inline void execute(Connection& connection, const std::string& sql, const Params& params = {}) {
  connection.cursor()->execute(sql, params);
}

inline std::int64_t count_rows(Connection& connection, const std::string& table) {
  // std::get throws if the count is not held as a 64-bit integer.
  return std::get<std::int64_t>(scalar(connection, "SELECT count(*) FROM " + table));
}

// The message of the DatabaseError that `action` raises, or "no error".
inline std::string error_of(const std::function<void()>& action) {
  // An exception of another type passes through and fails the test.
  try {
    action();
  } catch (const DatabaseError& error) {
    return error.what();
  }
  return "no error";
}

// Values are bound in the order day, category, rate code, price, guests.
inline constexpr const char* kPutRate =
    "BEGIN m_vnputrate(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5); END;";
inline constexpr const char* kAddChild =
    "BEGIN m_vnaddchild(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5); END;";

inline void put_rate(Connection& connection, const std::string& day, const std::string& category,
                     const std::string& ratecode, double price, std::int64_t guests) {
  execute(connection, kPutRate, {day, category, ratecode, price, guests});
}

inline void add_child(Connection& connection, const std::string& day, const std::string& category,
                      const std::string& ratecode, double price, const std::string& age_category) {
  execute(connection, kAddChild, {day, category, ratecode, price, age_category});
}

}  // namespace veltrin::db::test
