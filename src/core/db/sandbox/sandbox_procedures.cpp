/*
 * Carries out the procedure calls of a parsed PL/SQL block as inserts into the two rate tables.
 * check_block compares the block with the known procedures and the bound values, calls_to_run
 * evaluates the conditions and picks the calls, and run_procedure_call converts the arguments of
 * one call and inserts its row. check_block has to run first, because the other two index the
 * parameters and use the looked-up procedure without checking again. Conversions follow Oracle's
 * implicit rules, with '' read as NULL throughout.
 */
#include "core/db/sandbox/sandbox_procedures.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/driver/value_text.h"
#include "core/db/sandbox/sandbox_dates.h"
#include "core/db/sandbox/sandbox_sqlite.h"
#include "util/text.h"

namespace veltrin::db {

namespace {

enum class ParameterType { Date, Text, Number };

struct Parameter {
  const char* column;  // upper case, for ORA-01400
  ParameterType type;
};

// The five parameters match the five placeholders of the insert and the fixed array in
// run_procedure_call. A procedure with another number of parameters needs all three changed.
struct Procedure {
  std::string_view name;
  const char* table;
  std::array<Parameter, 5> parameters;  // in call order
  const char* insert_sql;               // binds ?1..?5 in call order
};

// Arguments are matched by position, so the parameter order must equal the column order in the
// insert: price comes before guests. With OR REPLACE, a row that meets an existing unique key
// takes the old row's place instead of failing.
constexpr Procedure kProcedures[] = {
    {"M_VNPUTRATE",
     "PMS_RATES",
     {{{"RATE_DATE", ParameterType::Date},
       {"CATEGORY", ParameterType::Text},
       {"RATECODE", ParameterType::Text},
       {"PRICE", ParameterType::Number},
       {"GUESTS", ParameterType::Number}}},
     "INSERT OR REPLACE INTO pms_rates (rate_date, category, ratecode, price, guests) "
     "VALUES (?1, ?2, ?3, ?4, ?5)"},
    {"M_VNADDCHILD",
     "PMS_CHILD_RATES",
     {{{"RATE_DATE", ParameterType::Date},
       {"CATEGORY", ParameterType::Text},
       {"RATECODE", ParameterType::Text},
       {"PRICE", ParameterType::Number},
       {"AGE_CATEGORY", ParameterType::Text}}},
     "INSERT OR REPLACE INTO pms_child_rates (rate_date, category, ratecode, price, age_category) "
     "VALUES (?1, ?2, ?3, ?4, ?5)"},
};

// The comparison is exact, so a name has to arrive in upper case to be found.
const Procedure* find_procedure(const std::string& name) {
  for (const Procedure& procedure : kProcedures) {
    if (procedure.name == name) return &procedure;
  }
  return nullptr;
}

[[noreturn]] void raise_pls(const ProcedureCall& call, const std::string& detail) {
  throw DatabaseError(fmt::format("ORA-06550: line {}, column {}: {}", call.position.line,
                                  call.position.column, detail));
}

// Compares the number of arguments but not their types; a value of the wrong type fails later,
// when it is converted.
void check_call(const ProcedureCall& call) {
  const Procedure* procedure = find_procedure(call.name);
  if (procedure == nullptr) {
    raise_pls(call, "PLS-00201: identifier '" + call.name + "' must be declared");
  }
  if (call.arguments.size() != procedure->parameters.size()) {
    raise_pls(call, "PLS-00306: wrong number or types of arguments in call to '" + call.name + "'");
  }
}

// Oracle's implicit conversion of a value to text; '' is NULL. Taken by
// value: a text, what most calls bind, passes through without a copy.
Value as_text(Value value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (text->empty()) return std::monostate{};
    return value;
  }
  if (std::holds_alternative<std::monostate>(value)) return value;
  return value_text(value);
}

// '' and NULL give NULL. A number is written out as text first and must then have the format's
// shape like any other text.
Value as_date(const Value& value, const std::string& format) {
  if (const auto* text = std::get_if<std::string>(&value))
    return text->empty() ? Value() : Value(read_oracle_date(*text, format));
  Value text = as_text(value);
  if (std::holds_alternative<std::monostate>(text)) return text;
  return read_oracle_date(std::get<std::string>(text), format);
}

// Keeps out texts that strtod would accept but Oracle would not, such as "inf", "nan" or "0x10".
// It looks at characters, not their order: "1-2" passes here and is refused in text_to_number,
// where strtod stops after the 1.
bool looks_numeric(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) &&
        std::string_view("+-.eE").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void raise_not_a_number() {
  throw DatabaseError(
      "ORA-06502: PL/SQL: numeric or value error: character to number conversion error");
}

// std::from_chars takes a minus sign but no plus, so "+12" loses its sign first. "12.5" is not
// read to its end and 9223372036854775808 overflows; both give nothing, and the caller then reads
// them as a double.
std::optional<std::int64_t> whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t integer = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return integer;
}

// Oracle's implicit conversion of text to a number, blanks around allowed.
Value text_to_number(const std::string& text) {
  std::string body(text::trim(text, " \t"));
  // Text made of blanks counts as NULL, not as an error.
  if (body.empty()) return std::monostate{};
  if (!looks_numeric(body)) raise_not_a_number();
  if (std::optional<std::int64_t> integer = whole_number(body)) return *integer;
  char* end = nullptr;
  double number = std::strtod(body.c_str(), &end);
  // The finite check catches overflow: "1e400" is read to its end but gives infinity.
  if (end != body.c_str() + body.size() || !std::isfinite(number)) raise_not_a_number();
  return number;
}

Value as_number(Value value) {
  const auto* text = std::get_if<std::string>(&value);
  return text == nullptr ? value : text_to_number(*text);
}

// bind_index counts from zero and is used unchecked, relying on check_block having matched the
// number of values. With a date format the result is a "yyyy-mm-dd" text, or NULL.
Value argument_value(const CallArgument& argument, const Params& params) {
  Value value = argument.bind_index ? params[*argument.bind_index] : argument.literal;
  return argument.date_format ? as_date(value, *argument.date_format) : value;
}

Value convert(Value value, ParameterType type) {
  switch (type) {
    case ParameterType::Date:
      // A date passed without TO_DATE must already be written in this form.
      return as_date(value, "yyyy-mm-dd");
    case ParameterType::Text:
      return as_text(std::move(value));
    case ParameterType::Number:
      return as_number(std::move(value));
  }
  return value;
}

void check_not_null(const Value& value, const std::string& owner, const Procedure& procedure,
                    const Parameter& parameter) {
  if (!std::holds_alternative<std::monostate>(value)) return;
  throw DatabaseError(fmt::format("ORA-01400: cannot insert NULL into (\"{}\".\"{}\".\"{}\")",
                                  owner, procedure.table, parameter.column));
}

bool is_null(const Value& value) { return std::holds_alternative<std::monostate>(value); }

bool is_number(const Value& value) {
  return std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value);
}

// The value must hold a number: std::get throws std::bad_variant_access for a text or NULL.
double number_of(const Value& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return std::get<double>(value);
}

// Oracle compares a number with a text by reading the text as a number.
bool holds(const Condition& condition, const Params& params) {
  Value left = argument_value(condition.left, params);
  Value right = argument_value(condition.right, params);
  // One number is enough to compare both sides as numbers: '05' equals 5, but the texts '05' and
  // '5' differ. A text that is no number raises ORA-06502 instead of counting as unequal.
  if (is_number(left) || is_number(right)) {
    left = as_number(std::move(left));
    right = as_number(std::move(right));
    if (is_null(left) || is_null(right)) return false;
    const auto* left_integer = std::get_if<std::int64_t>(&left);
    const auto* right_integer = std::get_if<std::int64_t>(&right);
    // Integers are compared as such because a double cannot tell 9007199254740993 from
    // 9007199254740992.
    if (left_integer != nullptr && right_integer != nullptr) return *left_integer == *right_integer;
    return number_of(left) == number_of(right);
  }
  left = as_text(std::move(left));
  right = as_text(std::move(right));
  // NULL equals nothing, not even NULL, so '' = '' is false.
  return !is_null(left) && left == right;
}

}  // namespace

// Takes the first branch of each step whose condition holds, or that has none. A step where no
// branch fits adds nothing, so the result may be empty. Conditions are evaluated before any call
// runs, and the pointers lead into `block`, which must outlive them.
std::vector<const ProcedureCall*> calls_to_run(const Block& block, const Params& params) {
  std::vector<const ProcedureCall*> calls;
  calls.reserve(block.steps.size());
  for (const BlockStep& step : block.steps) {
    for (const Branch& branch : step.branches) {
      if (branch.condition && !holds(*branch.condition, params)) continue;
      for (const ProcedureCall& call : branch.calls) calls.push_back(&call);
      // Later branches are not evaluated, so a bad number in their conditions raises nothing.
      break;
    }
  }
  return calls;
}

// Calls in branches that will not be taken are checked too, so an undeclared name fails whatever
// the values are.
void check_block(const Block& block, const Params& params) {
  for (const BlockStep& step : block.steps)
    for (const Branch& branch : step.branches)
      for (const ProcedureCall& call : branch.calls) check_call(call);
  if (params.size() < block.bind_count) throw DatabaseError("ORA-01008: not all variables bound");
  if (params.size() > block.bind_count)
    throw DatabaseError("ORA-01036: illegal variable name/number");
}

void run_procedure_call(SandboxSession& session, const ProcedureCall& call, const Params& params) {
  const std::string& owner = session.owner();
  const Procedure& procedure = *find_procedure(call.name);
  std::array<Value, 5> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const CallArgument& argument = call.arguments[i];
    ParameterType type = procedure.parameters[i].type;
    Value value = argument_value(argument, params);
    // TO_DATE gave a day already: reading it again would change nothing.
    values[i] = argument.date_format && type == ParameterType::Date
                    ? std::move(value)
                    : convert(std::move(value), type);
  }
  // A separate pass after all conversions: a bad number in the fifth argument is reported before a
  // NULL in the first.
  for (std::size_t i = 0; i < values.size(); ++i) {
    check_not_null(values[i], owner, procedure, procedure.parameters[i]);
  }
  sqlite3_stmt* insert = session.prepared(procedure.insert_sql);
  // Left reset whatever happens: a kept statement must not hold the transaction.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> resetting(insert, sqlite3_reset);
  // The texts stay in `values` until the statement is reset; each use binds
  // every parameter again before it steps.
  for (std::size_t i = 0; i < values.size(); ++i) {
    // `resetting` is declared after `values` and so destroyed before it, which keeps the borrowed
    // texts alive until the reset, also when an error is thrown.
    bind_value(insert, static_cast<int>(i + 1), values[i], TextBinding::borrowed);
  }
  int rc = sqlite3_step(insert);
  // The error is read from the connection here, before `resetting` resets the statement.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) raise_sqlite_error(session.db());
}

}  // namespace veltrin::db
