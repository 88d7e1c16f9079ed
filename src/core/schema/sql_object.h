#pragma once

// One database object recognised in an SQL script.

#include <set>
#include <string>

namespace veltrin {

enum class SQLObjectType { SEQUENCE, TABLE, INDEX, VIEW, FUNCTION, PROCEDURE, TRIGGER, CONSTRAINT };

// "sequence", "table", "index", "view", "function", "procedure", "trigger", "constraint".
const char* sql_object_type_text(SQLObjectType type);

struct SQLObject {
  std::string name;  // upper case
  SQLObjectType object_type;
  std::string sql_content;             // the statement that creates it
  std::set<std::string> dependencies;  // upper-case names its text refers to
  int line_number;                     // where its statement starts, from 1
};

}  // namespace veltrin
