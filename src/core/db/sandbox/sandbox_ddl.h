#pragma once

// Recognising the DDL statements the sandbox records in its catalog.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sandbox/sandbox_tokens.h"

namespace veltrin::db {

struct ObjectName {
  std::string schema;  // empty when the statement names none
  std::string name;    // upper case unless it was quoted
};

struct ConstraintDefinition {
  std::string name;  // empty when the statement leaves the naming to the database
  char type;         // 'P' primary key, 'U' unique, 'R' foreign key, 'C' check
};

enum class DdlAction { Create, CreateOrReplace, Drop, AlterTable };

struct DdlCommand {
  DdlAction action;
  std::string object_type;  // TABLE, VIEW, SEQUENCE, FUNCTION, PROCEDURE or TRIGGER
  ObjectName object;
  // The constraint the statement adds: a PRIMARY KEY inside CREATE TABLE, or
  // ALTER TABLE t ADD [CONSTRAINT c] PRIMARY KEY | UNIQUE | FOREIGN KEY | CHECK.
  std::optional<ConstraintDefinition> constraint;
};

// Reads a DDL statement (the first word is CREATE, ALTER or DROP):
//   CREATE [OR REPLACE] [EDITIONABLE | FORCE | ...] type name ...
//   ALTER TABLE name ...
//   DROP type name ...
// for the six types above; names may be schema-qualified and quoted. The rest
// of the statement (columns, bodies) is not read. Raises DatabaseError:
// ORA-00900 for other statements, ORA-00922 for OR REPLACE of a table or
// sequence, ORA-00903 / ORA-04050 for a missing name, ORA-01741 for "".
DdlCommand parse_ddl(const std::vector<Token>& tokens);

}  // namespace veltrin::db
