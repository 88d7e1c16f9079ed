#pragma once

// Recognising the statements the sandbox answers, and translating the
// Oracle-only parts of a query into SQLite.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_tokens.h"

namespace veltrin::db {

enum class StatementKind {
  Block,    // BEGIN ... END: an anonymous PL/SQL block
  Ddl,      // CREATE, ALTER, DROP
  Query,    // SELECT, WITH
  Dml,      // INSERT, UPDATE, DELETE
  Unknown,  // anything else: ORA-00900
};

// The kind of statement, from its first word (comments before it ignored).
StatementKind classify_statement(const std::vector<Token>& tokens);

// `sql` with every unquoted word USER replaced by the quoted `user`, as
// Oracle's USER function gives the connected user's name.
std::string replace_user_keyword(std::string_view sql, const std::vector<Token>& tokens,
                                 const std::string& user);

// True when `text` holds nothing but blanks, comments and semicolons: what
// may follow the one statement of an execute.
bool is_statement_end(std::string_view text);

// One argument of a procedure call: a bound parameter or a literal,
// optionally read as a date through TO_DATE(argument, 'format').
struct CallArgument {
  std::optional<std::size_t> bind_index;  // 0-based index into the bound parameters
  Value literal;                          // when not bound
  std::optional<std::string> date_format;
};

struct ProcedureCall {
  std::string name;  // upper case, without a schema
  std::vector<CallArgument> arguments;
  TextPosition position;  // of the name, for error messages
};

// `left = right`, true only when neither side is NULL and both are equal as
// numbers (when both are numbers) or as texts.
struct Condition {
  CallArgument left;
  CallArgument right;
};

// The calls run when `condition` holds; without one (ELSE, or a plain call),
// always.
struct Branch {
  std::optional<Condition> condition;
  std::vector<ProcedureCall> calls;
};

// One statement of a block: a plain call is one unconditional branch; an IF
// is its branches in order, of which the first that holds runs.
struct BlockStep {
  std::vector<Branch> branches;
};

struct Block {
  std::vector<BlockStep> steps;
  std::size_t bind_count = 0;  // distinct placeholders, numbered in order of appearance
};

// Reads an anonymous block made of procedure calls and IF statements over them:
//   BEGIN step ... END;
//   step: [schema.]name(argument, ...);
//       | IF value = value THEN call... [ELSIF value = value THEN call...]
//         [ELSE call...] END IF;
// where an argument is a value or TO_DATE(value, 'format'), and a value is
// :name or :1, a string or number literal, or NULL. Raises ORA-06550
// (PLS-00103) for any other shape and ORA-01756 for an unterminated string.
Block parse_block(std::string_view sql, const std::vector<Token>& tokens);

}  // namespace veltrin::db
