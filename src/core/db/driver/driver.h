#pragma once

// The small interface every database driver offers: the PMS sandbox over SQLite
// and the Oracle client driver. Callers see only these types.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace veltrin::db {

// A column value or a bound parameter: null, integer, number or text.
// Large text values (CLOB) arrive whole as text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;
using Params = std::vector<Value>;

// Any failure of the database or the driver. what() is the database's message,
// in Oracle's form ("ORA-01017: invalid username/password; logon denied").
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failure of one row of an array execute: what() is the database's
// message, row() the failing row's index (from 0) in the rows given.
class RowError : public DatabaseError {
 public:
  RowError(std::size_t row, const std::string& message) : DatabaseError(message), row_(row) {}
  std::size_t row() const { return row_; }

 private:
  std::size_t row_;
};

// One statement at a time. A cursor belongs to its connection and must not
// outlive it; it serves one thread at a time.
class Cursor {
 public:
  virtual ~Cursor() = default;

  // Runs one statement (query, anonymous PL/SQL block or DDL). Parameters bind
  // by position to :1, :2, ... (or to named placeholders in order of appearance).
  virtual void execute(const std::string& sql, const Params& params = {}) = 0;

  // Runs one statement that is no query once per row of `rows`, in order, each
  // row's values bound as execute binds them, in as few exchanges with the
  // database as the driver can make. Stops at the first failing row and
  // raises RowError naming it; the rows before it stay done in the open
  // transaction, for the caller to commit or roll back. A failure before any
  // row runs (the statement itself, a lost connection) may raise a plain
  // DatabaseError. Rows of unequal length raise DatabaseError and run nothing.
  virtual void execute_many(const std::string& sql, const std::vector<Params>& rows) = 0;

  // Runs one statement that must be a query, without letting it change
  // anything; anything else raises DatabaseError and runs nothing.
  virtual void execute_read_only(const std::string& sql) = 0;

  // The next row of the last query, or nothing when the rows are exhausted.
  virtual std::optional<Row> fetchone() = 0;

  // Replaces `rows` with the next rows of the last query, at most arraysize(),
  // reusing their storage; false (and `rows` empty) when exhausted. After a
  // DatabaseError the content of `rows` is unspecified.
  virtual bool fetch_into(std::vector<Row>& rows) = 0;

  // The next rows of the last query, at most arraysize(); empty when exhausted.
  std::vector<Row> fetchmany() {
    std::vector<Row> rows;
    fetch_into(rows);
    return rows;
  }

  void set_arraysize(std::size_t rows) { arraysize_ = rows == 0 ? 1 : rows; }
  std::size_t arraysize() const { return arraysize_; }

  // Releases the statement; later calls raise DatabaseError. Safe to repeat.
  virtual void close() = 0;

 private:
  std::size_t arraysize_ = 100;
};

// One open session. Changes are invisible to other connections until commit.
class Connection {
 public:
  virtual ~Connection() = default;

  virtual std::unique_ptr<Cursor> cursor() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;

  // Ends the session; uncommitted work is rolled back. Safe to repeat.
  virtual void close() = 0;
};

}  // namespace veltrin::db
