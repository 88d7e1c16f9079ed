/*
 * Applies one parsed DDL command to three SQLite tables: all_objects says which names exist,
 * sandbox_sources keeps the statement text and sandbox_constraints the constraints. record_ddl
 * checks the schema and picks the routine for the action; that routine looks the name up first and
 * then writes through the small helpers. Refusals are thrown as DatabaseError, in one case after
 * rows have been written, so the caller has to roll its transaction back when one escapes.
 */
#include "core/db/sandbox/sandbox_catalog.h"

#include <fmt/format.h>

#include <optional>

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_schema.h"
#include "core/db/sandbox/sandbox_sqlite.h"

namespace veltrin::db {

namespace {

[[noreturn]] void raise_insufficient_privileges() {
  throw DatabaseError("ORA-01031: insufficient privileges");
}

// The type of the object called `name` in the namespace of `type`, if any.
std::optional<std::string> type_in_namespace(sqlite3* db, const std::string& owner,
                                             const std::string& name, const std::string& type) {
  // Comparing the two truth values splits the names in two: a lookup for TRIGGER matches only
  // triggers, and a lookup for another type matches only non-triggers. With a table T, asking for
  // VIEW T gives TABLE, while asking for TRIGGER T gives nothing.
  SqliteStatement query(db,
                        "SELECT object_type FROM all_objects WHERE owner = ?1 AND object_name = ?2 "
                        "AND (object_type = 'TRIGGER') = (?3 = 'TRIGGER')");
  query.bind(1, owner);
  query.bind(2, name);
  query.bind(3, type);
  // One row is enough, because create_object and replace_object insert a name only after this
  // lookup has found nothing in its namespace.
  if (!query.step()) return std::nullopt;
  return std::get<std::string>(query.column(0));
}

// Stricter than the namespace lookup: the name must belong to exactly this type. An empty optional
// never equals a string, so a missing name gives false, and a view looked up under a table's name
// counts as missing.
bool object_exists(sqlite3* db, const std::string& owner, const std::string& name,
                   const std::string& type) {
  return type_in_namespace(db, owner, name, type) == type;
}

// Expects a statement whose ?1, ?2 and ?3 are the owner, the object name and the type. The schema
// in `object` is ignored, since record_ddl has already required it to be empty or equal to the
// owner.
void run_with_object(sqlite3* db, const char* sql, const std::string& owner,
                     const ObjectName& object, const std::string& type) {
  SqliteStatement statement(db, sql);
  statement.bind(1, owner);
  statement.bind(2, object.name);
  statement.bind(3, type);
  statement.step();
}

void store_source(sqlite3* db, const std::string& owner, const DdlCommand& command,
                  const std::string& text) {
  // OR REPLACE makes SQLite remove a row that clashes on a unique key instead of failing, so this
  // serves a new object and a replaced one alike.
  SqliteStatement statement(
      db,
      "INSERT OR REPLACE INTO sandbox_sources (owner, object_name, object_type, ddl_text) "
      "VALUES (?1, ?2, ?3, ?4)");
  statement.bind(1, owner);
  statement.bind(2, command.object.name);
  statement.bind(3, command.object_type);
  statement.bind(4, text);
  statement.step();
}

void insert_object(sqlite3* db, const std::string& owner, const DdlCommand& command,
                   const std::string& text) {
  run_with_object(db,
                  "INSERT INTO all_objects (owner, object_name, object_type) VALUES (?1, ?2, ?3)",
                  owner, command.object, command.object_type);
  store_source(db, owner, command, text);
}

bool table_has_primary_key(sqlite3* db, const std::string& owner, const std::string& table) {
  SqliteStatement query(db,
                        "SELECT 1 FROM sandbox_constraints WHERE owner = ?1 AND table_name = ?2 "
                        "AND constraint_type = 'P'");
  query.bind(1, owner);
  query.bind(2, table);
  return query.step();
}

bool constraint_name_used(sqlite3* db, const std::string& owner, const std::string& name) {
  // No table name takes part: a constraint name must be unique across all tables of the owner, not
  // just within one.
  SqliteStatement query(
      db, "SELECT 1 FROM sandbox_constraints WHERE owner = ?1 AND constraint_name = ?2");
  query.bind(1, owner);
  query.bind(2, name);
  return query.step();
}

// Oracle names an unnamed constraint SYS_Cnnnnnn.
std::string system_constraint_name(sqlite3* db) {
  SqliteStatement query(db, "SELECT count(*) + 1 FROM sandbox_constraints");
  query.step();
  return fmt::format("SYS_C{:07}", std::get<std::int64_t>(query.column(0)));
}

void add_constraint(sqlite3* db, const std::string& owner, const std::string& table,
                    const ConstraintDefinition& constraint) {
  // Only a primary key is limited to one per table; the other kinds go straight to the name check.
  // Both checks come before the insert, so a refused constraint adds no row.
  if (constraint.type == 'P' && table_has_primary_key(db, owner, table)) {
    throw DatabaseError("ORA-02260: table can have only one primary key");
  }
  std::string name = constraint.name.empty() ? system_constraint_name(db) : constraint.name;
  if (constraint_name_used(db, owner, name)) {
    throw DatabaseError("ORA-02264: name already used by an existing constraint");
  }
  SqliteStatement insert(
      db,
      "INSERT INTO sandbox_constraints (owner, constraint_name, table_name, constraint_type) "
      "VALUES (?1, ?2, ?3, ?4)");
  insert.bind(1, owner);
  insert.bind(2, name);
  insert.bind(3, table);
  // Turns the single character into a one-letter text, the form table_has_primary_key compares
  // with 'P'.
  insert.bind(4, std::string(1, constraint.type));
  insert.step();
}

[[noreturn]] void raise_name_used() {
  throw DatabaseError("ORA-00955: name is already used by an existing object");
}

void create_object(sqlite3* db, const std::string& owner, const DdlCommand& command,
                   const std::string& text) {
  if (type_in_namespace(db, owner, command.object.name, command.object_type)) raise_name_used();
  insert_object(db, owner, command, text);
  // The object's rows are already written when this throws, for instance on a constraint name in
  // use, and only the caller's rollback takes them out again.
  if (command.constraint) add_constraint(db, owner, command.object.name, *command.constraint);
}

void replace_object(sqlite3* db, const std::string& owner, const DdlCommand& command,
                    const std::string& text) {
  std::optional<std::string> existing =
      type_in_namespace(db, owner, command.object.name, command.object_type);
  // No constraint is handled on this path: parse_ddl refuses OR REPLACE for tables, the one type
  // whose CREATE can carry one.
  if (!existing) return insert_object(db, owner, command, text);
  if (*existing != command.object_type) raise_name_used();
  if (is_builtin_object(command.object.name)) raise_insufficient_privileges();
  // The all_objects row stays as it is, because owner, name and type have not changed; only the
  // text is new.
  store_source(db, owner, command, text);
}

[[noreturn]] void raise_missing(const DdlCommand& command) {
  const std::string& type = command.object_type;
  const std::string& name = command.object.name;
  if (type == "SEQUENCE") throw DatabaseError("ORA-02289: sequence does not exist");
  if (type == "FUNCTION" || type == "PROCEDURE")
    throw DatabaseError("ORA-04043: object " + name + " does not exist");
  if (type == "TRIGGER") throw DatabaseError("ORA-04080: trigger '" + name + "' does not exist");
  throw DatabaseError("ORA-00942: table or view does not exist");
}

void drop_object(sqlite3* db, const std::string& owner, const DdlCommand& command) {
  // Existence comes before privileges, so dropping a built-in table as a VIEW is reported as
  // missing, not as ORA-01031.
  if (!object_exists(db, owner, command.object.name, command.object_type)) raise_missing(command);
  if (is_builtin_object(command.object.name)) raise_insufficient_privileges();
  run_with_object(
      db, "DELETE FROM all_objects WHERE owner = ?1 AND object_name = ?2 AND object_type = ?3",
      owner, command.object, command.object_type);
  run_with_object(
      db, "DELETE FROM sandbox_sources WHERE owner = ?1 AND object_name = ?2 AND object_type = ?3",
      owner, command.object, command.object_type);
  // Here ?3 is a condition rather than a column value. It is false for the other types, so
  // dropping a trigger that shares its name with a table leaves the table's constraints alone.
  run_with_object(
      db, "DELETE FROM sandbox_constraints WHERE owner = ?1 AND table_name = ?2 AND 'TABLE' = ?3",
      owner, command.object, command.object_type);
}

void alter_table(sqlite3* db, const std::string& owner, const DdlCommand& command) {
  if (!object_exists(db, owner, command.object.name, "TABLE")) raise_missing(command);
  if (is_builtin_object(command.object.name)) raise_insufficient_privileges();
  // An ALTER TABLE that adds no constraint, such as one adding a column, passes the checks and
  // changes nothing; the stored text remains that of the CREATE.
  if (command.constraint) add_constraint(db, owner, command.object.name, *command.constraint);
}

}  // namespace

void record_ddl(sqlite3* db, const std::string& owner, const DdlCommand& command,
                const std::string& text) {
  // An unqualified name belongs to the owner. A foreign schema is refused before any lookup, so
  // the answer is the same whether or not the object exists there.
  if (!command.object.schema.empty() && command.object.schema != owner)
    raise_insufficient_privileges();
  switch (command.action) {
    case DdlAction::Create:
      return create_object(db, owner, command, text);
    case DdlAction::CreateOrReplace:
      return replace_object(db, owner, command, text);
    case DdlAction::Drop:
      return drop_object(db, owner, command);
    case DdlAction::AlterTable:
      return alter_table(db, owner, command);
  }
}

}  // namespace veltrin::db
