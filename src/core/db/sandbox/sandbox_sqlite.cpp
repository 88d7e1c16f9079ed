/*
 * Turns SQLite result codes into DatabaseError exceptions and moves values between the Value
 * variant and statements. On a failure raise_sqlite_error() takes the connection's latest code and
 * message, and oracle_message() picks an ORA- text, first by code and then by the wording of the
 * message. Values go in through bind_value() and come out through read_column_into();
 * SqliteStatement owns a statement and passes its work to these. The latest error belongs to the
 * connection, so it must be read before another call on that connection replaces it.
 */
#include "core/db/sandbox/sandbox_sqlite.h"

#include <fmt/format.h>

#include <cmath>

namespace veltrin::db {

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// "no such column: X" → X
std::string after_colon(const std::string& message) {
  std::size_t colon = message.find(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

// Needs the extended code, since NOT NULL, UNIQUE and PRIMARY KEY failures share the primary code
// SQLITE_CONSTRAINT. Any other constraint, a foreign key among them, is reported as a check
// constraint.
std::string message_for_constraint(int extended_code, const std::string& message) {
  if (extended_code == SQLITE_CONSTRAINT_NOTNULL) {
    return "ORA-01400: cannot insert NULL (" + message + ")";
  }
  if (extended_code == SQLITE_CONSTRAINT_UNIQUE || extended_code == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return "ORA-00001: unique constraint violated (" + message + ")";
  }
  return "ORA-02290: check constraint violated (" + message + ")";
}

// Goes by wording because SQLite reports these failures with the same general error code. An empty
// result means that no wording matched and leaves the choice to the caller.
std::string message_for_text(const std::string& message) {
  if (starts_with(message, "no such table"))
    return "ORA-00942: table or view does not exist (" + message + ")";
  if (starts_with(message, "no such column") || starts_with(message, "no such function")) {
    return "ORA-00904: \"" + after_colon(message) + "\": invalid identifier";
  }
  // Searched for anywhere, as SQLite puts the offending word first: near "FORM": syntax error.
  if (message.find("syntax error") != std::string::npos ||
      starts_with(message, "incomplete input")) {
    return "ORA-00933: SQL command not properly ended (" + message + ")";
  }
  return "";
}

}  // namespace

std::string oracle_message(int extended_code, const std::string& sqlite_message) {
  if (starts_with(sqlite_message, "ORA-")) return sqlite_message;
  // The low byte is the primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff gives 19,
  // SQLITE_CONSTRAINT.
  switch (extended_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired (" +
             sqlite_message + ")";
    case SQLITE_AUTH:
      return "ORA-01031: insufficient privileges (" + sqlite_message + ")";
    case SQLITE_CONSTRAINT:
      return message_for_constraint(extended_code, sqlite_message);
    case SQLITE_READONLY:
      return "ORA-16000: database open for read-only access (" + sqlite_message + ")";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "ORA-01578: ORACLE data block corrupted (" + sqlite_message + ")";
    default:
      break;
  }
  std::string by_text = message_for_text(sqlite_message);
  if (!by_text.empty()) return by_text;
  // The unreduced code goes into the text, so a full disk reads [sqlite 13].
  return fmt::format("ORA-00600: internal error code, arguments: [sqlite {}], [{}]", extended_code,
                     sqlite_message);
}

void raise_sqlite_error(sqlite3* db) {
  throw DatabaseError(oracle_message(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
}

void exec_sql(sqlite3* db, const char* sql) {
  // sqlite3_exec runs the statements in turn and stops at the first that fails; outside a
  // transaction the earlier ones keep their effect.
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) raise_sqlite_error(db);
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  // On failure SQLite leaves stmt_ null, so nothing leaks although the destructor does not run
  // after a throwing constructor. Text after the first statement is ignored, as no tail pointer is
  // passed.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    raise_sqlite_error(db);
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

// Uses the copying default, so `value` may be gone before step() runs.
void SqliteStatement::bind(int index, const Value& value) { bind_value(stmt_, index, value); }

void SqliteStatement::bind_blob(int index, const std::string& bytes) {
  // data() is not null even for an empty string, so empty bytes are bound as a zero-length BLOB; a
  // null pointer would bind NULL.
  if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    raise_sqlite_error(db_);
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raise_sqlite_error(db_);
}

Value SqliteStatement::column(int index) const { return column_value(stmt_, index); }

void bind_value(sqlite3_stmt* stmt, int index, const Value& value, TextBinding text_binding) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt, index, *integer);
  } else if (const auto* number = std::get_if<double>(&value)) {
    // SQLite turns a bound NaN into NULL, which would lose the value without an error. Infinities
    // are refused here too.
    if (!std::isfinite(*number)) throw DatabaseError("ORA-01722: invalid number");
    rc = sqlite3_bind_double(stmt, index, *number);
  } else {
    const std::string& text = std::get<std::string>(value);
    rc = sqlite3_bind_text64(
        stmt, index, text.data(), text.size(),
        text_binding == TextBinding::borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) raise_sqlite_error(sqlite3_db_handle(stmt));
}

Value column_value(sqlite3_stmt* stmt, int index) {
  Value value;
  read_column_into(stmt, index, value);
  return value;
}

void read_column_into(sqlite3_stmt* stmt, int index, Value& value) {
  // The column is looked up once rather than once per call below; reading
  // its value this way is safe as a connection serves one thread at a time.
  sqlite3_value* column = sqlite3_column_value(stmt, index);
  switch (sqlite3_value_type(column)) {
    case SQLITE_INTEGER:
      value = static_cast<std::int64_t>(sqlite3_value_int64(column));
      return;
    case SQLITE_FLOAT:
      value = sqlite3_value_double(column);
      return;
    case SQLITE_NULL:
      value = std::monostate{};
      return;
    default:
      break;
  }
  // The pointer is fetched before the size, the order SQLite asks for, since fetching may convert
  // the value. It is null for a zero-length value, which becomes an empty string and so stays
  // distinct from NULL.
  const auto* bytes = static_cast<const char*>(sqlite3_value_blob(column));
  auto size = static_cast<std::size_t>(sqlite3_value_bytes(column));
  // Reuses the text's storage when the value held text before.
  if (auto* text = std::get_if<std::string>(&value)) {
    text->assign(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : size);
  } else {
    value = bytes == nullptr ? std::string() : std::string(bytes, size);
  }
}

}  // namespace veltrin::db
