// DDL text from a data model: sequences, tables with their keys and
// indexes, and views. Nothing here touches the database.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/schema/database_schema.h"
#include "util/clock.h"
#include "util/upper_case.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// Returns a reference into `map`, so the model must outlive its use. The map test comes first
// because contains() answers false for anything that is no object, and the message would then
// blame a missing key. `where` names the place in the model for the error text.
const Json& member(const Json& map, const char* key, const std::string& where) {
  if (!map.is_object()) throw std::runtime_error(fmt::format("{} is not a map", where));
  if (!map.contains(key)) throw std::runtime_error(fmt::format("{} has no '{}'", where, key));
  return map.at(key);
}

// An absent key raises here too, so callers with an optional list test contains() first.
const Json& list_member(const Json& map, const char* key, const std::string& where) {
  const Json& value = member(map, key, where);
  if (!value.is_array())
    throw std::runtime_error(fmt::format("'{}' of {} is not a list", key, where));
  return value;
}

const Json& map_member(const Json& map, const char* key, const std::string& where) {
  const Json& value = member(map, key, where);
  if (!value.is_object())
    throw std::runtime_error(fmt::format("'{}' of {} is not a map", key, where));
  return value;
}

// Nothing is converted: a number where a name is expected raises.
std::string text_value(const Json& value, const std::string& what) {
  if (!value.is_string()) throw std::runtime_error(fmt::format("{} is not a text", what));
  return value.get<std::string>();
}

std::string text_member(const Json& map, const char* key, const std::string& where) {
  return text_value(member(map, key, where), fmt::format("'{}' of {}", key, where));
}

// The fallback stands in for an absent key alone; null, 1 or "yes" raise instead of being read as
// a truth value.
bool flag_member(const Json& map, const char* key, bool fallback, const std::string& where) {
  if (!map.contains(key)) return fallback;
  if (!map.at(key).is_boolean())
    throw std::runtime_error(fmt::format("'{}' of {} is not true or false", key, where));
  return map.at(key).get<bool>();
}

// The texts of a list member, joined by `separator`.
std::string joined_texts(const Json& map, const char* key, const std::string& where,
                         const char* separator) {
  // An empty list gives an empty text, so callers that need at least one name check the list
  // themselves.
  std::string result;
  for (const Json& each : list_member(map, key, where)) {
    if (!result.empty()) result += separator;
    result += text_value(each, fmt::format("a name in '{}' of {}", key, where));
  }
  return result;
}

// Tells whether the whole value is one SQL string literal. 'it''s' passes, while 'a' || 'b' does
// not: its second quote is followed by a space, so the literal ends before the value does.
bool is_quoted_literal(const std::string& value) {
  // The length test keeps a single quote mark from counting as both the opening and the closing
  // one.
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return false;
  std::string_view inner(value.data() + 1, value.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\'') continue;
    // A quote at the very end of the inner text would pair with the closing one and leave the
    // literal open, as in 'a''.
    if (i + 1 == inner.size() || inner[i + 1] != '\'') return false;
    ++i;  // a doubled quote
  }
  return true;
}

// Accepts an optional leading minus, digits and at most one point: -1.5, .5 and 5. pass. A lone
// minus or point fails for want of a digit, and 1e3, +5 and 1-2 fail on a character.
bool is_number(const std::string& value) {
  std::size_t digits = 0, points = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else if (!(c == '-' && i == 0))
      return false;
  }
  return digits > 0 && points <= 1;
}

bool is_sql_expression(const std::string& value) {
  static constexpr std::array<std::string_view, 7> expressions = {
      "SYSDATE",        "SYSTIMESTAMP", "CURRENT_DATE", "CURRENT_TIMESTAMP",
      "LOCALTIMESTAMP", "USER",         "NULL"};
  std::string upper = text::to_upper(value);
  // The whole value must match, in any case: sysdate counts as an expression, SYSDATE + 1 does not
  // and becomes a quoted text.
  return std::find(expressions.begin(), expressions.end(), upper) != expressions.end();
}

// A model's default as SQL: quoted literals, numbers and the date, time and
// user expressions as they are; any other text as a literal of its own, its
// quotes doubled, so that it can never become SQL of its own.
std::string sql_default(const std::string& value) {
  if (is_quoted_literal(value) || is_number(value) || is_sql_expression(value)) return value;
  std::string literal = "'";
  // O'Brien becomes 'O''Brien'. Without the doubling its quote would end the literal and the rest
  // would be read as SQL.
  for (char c : value) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

// Nothing when the model gives no default (absent, null or empty).
std::optional<std::string> column_default(const Json& column, const std::string& where) {
  if (!column.contains("default")) return std::nullopt;
  const Json& value = column.at("default");
  // An empty text means no default; a model that wants an empty literal has to write the two
  // quotes, which is_quoted_literal then accepts.
  if (value.is_null() || (value.is_string() && value.get<std::string>().empty()))
    return std::nullopt;
  // A JSON number is written as its JSON text, so 0 gives DEFAULT 0 and is not mistaken for an
  // absent default.
  if (value.is_number()) return value.dump();
  if (value.is_string()) return sql_default(value.get<std::string>());
  // Reached by booleans, lists and maps.
  throw std::runtime_error(fmt::format("'default' of {} is not a text or a number", where));
}

std::string column_line(const Json& column, const std::string& table_name) {
  // The column's name may be the very thing that is missing, so errors point to the table.
  std::string where = fmt::format("a column of table {}", table_name);
  std::string line = fmt::format("  {} {}", text_member(column, "name", where),
                                 text_member(column, "type", where));
  // Columns are nullable unless the model says false, so leaving the key out adds nothing to the
  // line.
  if (!flag_member(column, "nullable", true, where)) line += " NOT NULL";
  if (std::optional<std::string> value = column_default(column, where))
    line += " DEFAULT " + *value;
  return line;
}

// Other kinds of constraint are passed over without a message, though each entry still needs a
// "type" text. The "references" text goes in as it stands, so a model that wants to name the
// referenced columns writes them there, as in CUSTOMERS (ID).
std::vector<std::string> foreign_key_lines(const Json& table_def, const std::string& table_name) {
  std::vector<std::string> lines;
  if (!table_def.contains("constraints")) return lines;
  std::string where = fmt::format("a constraint of table {}", table_name);
  for (const Json& constraint : list_member(table_def, "constraints", "table " + table_name)) {
    if (text::to_upper(text_member(constraint, "type", where)) != "FOREIGN KEY") continue;
    lines.push_back(fmt::format("  CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {}",
                                text_member(constraint, "name", where),
                                joined_texts(constraint, "columns", where, ", "),
                                text_member(constraint, "references", where)));
  }
  return lines;
}

std::string joined_lines(const std::vector<std::string>& lines, const char* separator) {
  std::string result;
  // Separators go by position and not by whether the text so far is empty, so the empty entries
  // that part the sections of a script survive as blank lines.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += separator;
    result += lines[i];
  }
  return result;
}

}  // namespace

// Gives three entries: the opening line, the whole body as one text with its own line breaks, and
// the closing line. Raises on a malformed definition; generate_schema_from_model catches that.
std::vector<std::string> DatabaseSchemaManager::_generate_table_sql(const std::string& table_name,
                                                                    const Json& table_def) const {
  std::string where = "table " + table_name;
  if (!table_def.is_object()) throw std::runtime_error(fmt::format("{} is not a map", where));
  std::vector<std::string> inner;
  if (table_def.contains("columns")) {
    for (const Json& column : list_member(table_def, "columns", where))
      inner.push_back(column_line(column, table_name));
  }
  // The presence test must come first, since list_member raises for an absent key. An empty list
  // means no primary key.
  if (table_def.contains("primary_key") && !list_member(table_def, "primary_key", where).empty()) {
    inner.push_back(fmt::format("  CONSTRAINT pk_{} PRIMARY KEY ({})", table_name,
                                joined_texts(table_def, "primary_key", where, ", ")));
  }
  for (std::string& line : foreign_key_lines(table_def, table_name)) inner.push_back(line);
  // Joining puts a comma between the parts and none after the last: two columns and a primary key
  // make three lines with two commas.
  return {fmt::format("CREATE TABLE {} (", table_name), joined_lines(inner, ",\n"), ");"};
}

std::optional<std::string> DatabaseSchemaManager::_generate_index_sql(const std::string& table_name,
                                                                      const Json& index_def) const {
  std::string where = "an index of table " + table_name;
  if (!index_def.is_object()) throw std::runtime_error(fmt::format("{} is not a map", where));
  // A missing or empty list skips this index with a warning, whereas a "columns" that is not a
  // list raises and so ends the whole script.
  if (!index_def.contains("columns") || list_member(index_def, "columns", where).empty()) {
    logger_.warning(
        fmt::format("Invalid index definition for table {}: missing 'columns'", table_name));
    return std::nullopt;
  }
  // Without a name of its own, an index of ORDERS on CUSTOMER_ID and STATUS is called
  // idx_ORDERS_CUSTOMER_ID_STATUS.
  std::string name =
      index_def.contains("name")
          ? text_member(index_def, "name", where)
          : fmt::format("idx_{}_{}", table_name, joined_texts(index_def, "columns", where, "_"));
  return fmt::format("CREATE {}INDEX {} ON {} ({});",
                     flag_member(index_def, "unique", false, where) ? "UNIQUE " : "", name,
                     table_name, joined_texts(index_def, "columns", where, ", "));
}

std::string DatabaseSchemaManager::generate_schema_from_model(const Json& data_model) const {
  try {
    if (!data_model.is_object()) throw std::runtime_error("the data model is not a map");
    std::vector<std::string> lines = {
        "-- Generated SQL Schema from Data Model",
        "-- Generated on: " + clock::format_local(clock::now(), "%Y-%m-%d %H:%M:%S"), ""};
    if (data_model.contains("sequences")) {
      for (const Json& sequence : list_member(data_model, "sequences", "the data model"))
        lines.push_back(
            fmt::format("CREATE SEQUENCE {};", text_value(sequence, "a sequence name")));
      lines.push_back("");
    }
    if (data_model.contains("tables")) {
      // An ordered_json keeps its keys as inserted, so tables come out in the model's order and
      // are not sorted by their references.
      for (const auto& [name, table_def] :
           map_member(data_model, "tables", "the data model").items()) {
        for (std::string& line : _generate_table_sql(name, table_def)) lines.push_back(line);
        lines.push_back("");
      }
    }
    // Views follow the tables, since their queries can select from them.
    if (data_model.contains("views")) {
      for (const auto& [name, select] : map_member(data_model, "views", "the data model").items()) {
        lines.push_back(fmt::format("CREATE OR REPLACE VIEW {} AS", name));
        lines.push_back(text_value(select, "the text of view " + name) + ";");
        lines.push_back("");
      }
    }
    if (data_model.contains("tables")) {
      bool any_indexes = false;
      // Indexes take a second pass, after all tables exist. The first pass has already raised if
      // "tables" or one of its definitions is no map, so neither is tested again.
      for (const auto& [name, table_def] : data_model.at("tables").items()) {
        if (!table_def.contains("indexes")) continue;
        // Set by the presence of the key, so the closing blank line appears even when every
        // definition was skipped.
        any_indexes = true;
        for (const Json& index_def : list_member(table_def, "indexes", "table " + name)) {
          if (std::optional<std::string> line = _generate_index_sql(name, index_def))
            lines.push_back(*line);
        }
      }
      if (any_indexes) lines.push_back("");
    }
    std::string script = joined_lines(lines, "\n");
    logger_.info(fmt::format("Generated SQL schema with {} statements",
                             std::count(script.begin(), script.end(), ';')));
    return script;
  } catch (const std::exception& error) {
    // Lines collected before the error are discarded: the caller gets this one comment line and
    // never half a script.
    std::string message = fmt::format("Error generating schema from data model: {}", error.what());
    logger_.error(message);
    return "-- " + message;
  }
}

}  // namespace veltrin
