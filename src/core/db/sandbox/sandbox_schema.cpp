/*
 * Creates the sandbox's tables, recognises a file that has them, and checks a logon against the
 * recorded owner. The sandbox_owner table has two roles: it holds the owner's credentials, and its
 * presence marks a file as a sandbox. Tables, owner and the list of built-in objects are written
 * in one transaction, so another connection sees all of them or none. User names are stored and
 * looked up in upper case, which makes the logon name independent of ASCII case.
 */
#include "core/db/sandbox/sandbox_schema.h"

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_password.h"
#include "core/db/sandbox/sandbox_sqlite.h"
#include "core/db/sandbox/sandbox_tokens.h"

namespace veltrin::db {

namespace {

// NOT NULL is spelled out on the key columns because SQLite otherwise allows NULL in such primary
// keys. The rate keys leave out the price, so a key has one price at a time. The one-row view
// `dual` lets Oracle's SELECT ... FROM dual run.
constexpr const char* kTables = R"sql(
CREATE TABLE sandbox_owner (
  username TEXT NOT NULL, salt BLOB NOT NULL, password_hash BLOB NOT NULL,
  iterations INTEGER NOT NULL);
CREATE TABLE wuss (wuss_name TEXT NOT NULL PRIMARY KEY, wuss_value TEXT);
CREATE TABLE pms_rates (
  rate_date TEXT NOT NULL, category TEXT NOT NULL, ratecode TEXT NOT NULL,
  guests INTEGER NOT NULL, price REAL NOT NULL,
  PRIMARY KEY (rate_date, category, ratecode, guests));
CREATE TABLE pms_child_rates (
  rate_date TEXT NOT NULL, category TEXT NOT NULL, ratecode TEXT NOT NULL,
  age_category TEXT NOT NULL, price REAL NOT NULL,
  PRIMARY KEY (rate_date, category, ratecode, age_category));
CREATE TABLE all_objects (
  owner TEXT NOT NULL, object_name TEXT NOT NULL, object_type TEXT NOT NULL,
  PRIMARY KEY (owner, object_name, object_type));
CREATE TABLE sandbox_sources (
  owner TEXT NOT NULL, object_name TEXT NOT NULL, object_type TEXT NOT NULL, ddl_text TEXT NOT NULL,
  PRIMARY KEY (owner, object_name, object_type));
CREATE TABLE sandbox_constraints (
  owner TEXT NOT NULL, constraint_name TEXT NOT NULL, table_name TEXT NOT NULL,
  constraint_type TEXT NOT NULL,
  PRIMARY KEY (owner, constraint_name));
CREATE VIEW dual AS SELECT 'X' AS dummy;
)sql";

struct BuiltinObject {
  std::string_view name;
  const char* type;
};

// Used twice: to fill all_objects for a new file and to answer is_builtin_object. The names must
// be in upper case, as the lookup compares them exactly. A name added here does not appear in
// all_objects of files that already exist.
constexpr BuiltinObject kBuiltinObjects[] = {
    {"WUSS", "TABLE"},
    {"PMS_RATES", "TABLE"},
    {"PMS_CHILD_RATES", "TABLE"},
    {"M_VNPUTRATE", "PROCEDURE"},
    {"M_VNADDCHILD", "PROCEDURE"},
    {"M_QXPRICEJSON", "FUNCTION"},
};

bool table_exists(sqlite3* db, const char* name) {
  SqliteStatement query(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  query.bind(1, std::string(name));
  return query.step();
}

void insert_owner(sqlite3* db, const std::string& user, const PasswordHash& password) {
  SqliteStatement insert(db,
                         "INSERT INTO sandbox_owner (username, salt, password_hash, iterations) "
                         "VALUES (?1, ?2, ?3, ?4)");
  insert.bind(1, to_upper_ascii(user));
  // Bound as blobs because salt and hash are arbitrary bytes, not valid text.
  insert.bind_blob(2, password.salt);
  insert.bind_blob(3, password.hash);
  insert.bind(4, password.iterations);
  insert.step();
}

void insert_builtin_objects(sqlite3* db, const std::string& owner) {
  for (const BuiltinObject& object : kBuiltinObjects) {
    SqliteStatement insert(
        db, "INSERT INTO all_objects (owner, object_name, object_type) VALUES (?1, ?2, ?3)");
    insert.bind(1, owner);
    insert.bind(2, std::string(object.name));
    insert.bind(3, std::string(object.type));
    insert.step();
  }
}

bool create_tables_in_transaction(sqlite3* db, const std::string& user,
                                  const PasswordHash& password) {
  // Looked up again now that the write lock is held. If connections A and B both found an empty
  // file, A creates the tables while B waits; B then finds them here and returns false instead of
  // failing on CREATE TABLE.
  if (table_exists(db, "sandbox_owner")) return false;
  exec_sql(db, kTables);
  insert_owner(db, user, password);
  insert_builtin_objects(db, to_upper_ascii(user));
  return true;
}

// A column of the wrong type yields a record that matches no password.
PasswordHash stored_password(const SqliteStatement& owner) {
  // A field that is not filled keeps its default, an empty string or 0 iterations, and
  // password_matches refuses either.
  PasswordHash stored;
  Value salt = owner.column(0);
  Value hash = owner.column(1);
  Value iterations = owner.column(2);
  if (auto* bytes = std::get_if<std::string>(&salt)) stored.salt = *bytes;
  if (auto* bytes = std::get_if<std::string>(&hash)) stored.hash = *bytes;
  if (auto* count = std::get_if<std::int64_t>(&iterations)) stored.iterations = *count;
  return stored;
}

}  // namespace

bool has_sandbox_tables(sqlite3* db, const std::string& file) {
  if (table_exists(db, "sandbox_owner")) return true;
  SqliteStatement count(db, "SELECT count(*) FROM sqlite_schema");
  count.step();
  // No schema entries at all means a new or empty file, which may be set up; anything else without
  // sandbox_owner is left untouched.
  if (std::get<std::int64_t>(count.column(0)) == 0) return false;
  throw DatabaseError("ORA-01034: ORACLE not available: '" + file +
                      "' is a SQLite database of another program, not a PMS sandbox file");
}

bool create_sandbox_tables(sqlite3* db, const std::string& user, const std::string& password) {
  // Hashed before the write lock, which other connections wait on.
  PasswordHash hashed = hash_password(password);
  // IMMEDIATE takes the write lock at the start, so no other connection can write between the
  // table check and the commit.
  exec_sql(db, "BEGIN IMMEDIATE");
  try {
    bool created = create_tables_in_transaction(db, user, hashed);
    exec_sql(db, "COMMIT");
    return created;
  } catch (const DatabaseError&) {
    // Run without looking at its result, so that the error which caused it is the one rethrown.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void check_logon(sqlite3* db, const std::string& user, const std::string& password) {
  SqliteStatement owner(
      db, "SELECT salt, password_hash, iterations FROM sandbox_owner WHERE username = ?1");
  owner.bind(1, to_upper_ascii(user));
  // The row must be fetched before its columns are read, hence the order. An unknown user and a
  // wrong password give the same message.
  if (!owner.step() || !password_matches(password, stored_password(owner)))
    throw DatabaseError("ORA-01017: invalid username/password; logon denied");
}

// Expects a name already in upper case, unlike is_private_table, which converts its argument
// itself.
bool is_builtin_object(std::string_view upper_name) {
  for (const BuiltinObject& object : kBuiltinObjects) {
    if (object.name == upper_name) return true;
  }
  return false;
}

bool is_private_table(std::string_view table) {
  std::string upper = to_upper_ascii(table);
  // rfind from position 0 matches at the start of the name alone: sandbox_owner is private,
  // MY_SANDBOX_X and pms_rates are not.
  return upper == "ALL_OBJECTS" || upper.rfind("SANDBOX_", 0) == 0;
}

}  // namespace veltrin::db
