#pragma once

// Thin helpers over the SQLite C interface for the sandbox: statement
// ownership, value conversion and Oracle-style error texts.

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "core/db/driver/driver.h"

namespace veltrin::db {

// Oracle's text for a SQLite failure: a message that already starts with
// "ORA-" (raised by the sandbox's own SQL functions) passes unchanged; other
// failures get the closest ORA- code with SQLite's message appended.
std::string oracle_message(int extended_code, const std::string& sqlite_message);

// Raises DatabaseError for the last failure on `db`.
[[noreturn]] void raise_sqlite_error(sqlite3* db);

// Runs statements that return no rows; raises DatabaseError.
void exec_sql(sqlite3* db, const char* sql);

// Owns one prepared statement; finalizes it on destruction.
class SqliteStatement {
 public:
  // Prepares the first statement of `sql`; raises DatabaseError.
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Binds `value` to the 1-based `index`; raises DatabaseError.
  void bind(int index, const Value& value);
  // Binds `bytes` as a BLOB, which a Value would bind as TEXT; raises DatabaseError.
  void bind_blob(int index, const std::string& bytes);
  // Steps once: true with a row, false when done; raises DatabaseError.
  bool step();
  Value column(int index) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Whether SQLite copies a bound text, or reads it where it is: then the text
// must outlive every step of the statement until the parameter is bound anew.
enum class TextBinding { copied, borrowed };

// Binds `value` to the 1-based `index` of `stmt`; a non-finite number raises
// ORA-01722. Raises DatabaseError.
void bind_value(sqlite3_stmt* stmt, int index, const Value& value,
                TextBinding text = TextBinding::copied);

// The value of a result column: INTEGER as int64, REAL as double, TEXT and
// BLOB as string, NULL as monostate.
Value column_value(sqlite3_stmt* stmt, int index);
// The same into an existing value, reusing its text storage.
void read_column_into(sqlite3_stmt* stmt, int index, Value& value);

}  // namespace veltrin::db
