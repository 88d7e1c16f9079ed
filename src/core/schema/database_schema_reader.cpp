// The reading side of the schema manager: script text to objects.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/schema/database_schema.h"
#include "core/schema/veltrin_schema.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/upper_case.h"

namespace veltrin {
namespace {

struct Rule {
  SQLObjectType type;
  text::Regex pattern;
};

// Tried in this order; the first that matches anywhere in a statement wins.
const std::array<Rule, 6>& recognition_rules() {
  // Built on the first call and shared afterwards, so the patterns are compiled once. Group 1 of
  // each pattern is the object's name, and \s+ lets the keywords stand on separate lines.
  static const std::array<Rule, 6> rules = {
      Rule{SQLObjectType::SEQUENCE, text::Regex(R"(CREATE\s+SEQUENCE\s+(\w+))")},
      Rule{SQLObjectType::TABLE, text::Regex(R"(CREATE\s+TABLE\s+(\w+))")},
      Rule{SQLObjectType::VIEW, text::Regex(R"(CREATE\s+(?:OR\s+REPLACE\s+)?VIEW\s+(\w+))")},
      Rule{SQLObjectType::FUNCTION,
           text::Regex(R"(CREATE\s+(?:OR\s+REPLACE\s+)?FUNCTION\s+(\w+))")},
      Rule{SQLObjectType::PROCEDURE,
           text::Regex(R"(CREATE\s+(?:OR\s+REPLACE\s+)?PROCEDURE\s+(\w+))")},
      Rule{SQLObjectType::TRIGGER, text::Regex(R"(CREATE\s+(?:OR\s+REPLACE\s+)?TRIGGER\s+(\w+))")},
  };
  return rules;
}

bool is_plsql_type(SQLObjectType type) {
  return type == SQLObjectType::FUNCTION || type == SQLObjectType::PROCEDURE ||
         type == SQLObjectType::TRIGGER;
}

// Whether the text creates a function, procedure or trigger, whose own
// semicolons end nothing.
bool is_plsql_unit(const std::string& text) {
  for (const Rule& rule : recognition_rules()) {
    if (is_plsql_type(rule.type) && rule.pattern.first_group(text)) return true;
  }
  return false;
}

bool has_non_blank(const std::vector<std::string_view>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](std::string_view line) { return !text::trim(line).empty(); });
}

// Puts the line feeds back that splitting took away, and copies the text, so the result no longer
// depends on the script the views point into.
std::string joined(const std::vector<std::string_view>& lines) {
  std::string result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += '\n';
    result.append(lines[i]);
  }
  return result;
}

// Follows the open string of the line-based quote rule.
class QuoteState {
 public:
  bool open() const { return quote_ != 0; }
  void close() { quote_ = 0; }

  // Goes by the count of quotes in a line: an odd number opens a string, an even one leaves things
  // as they are, so 'it''s' with its four quotes opens nothing. While a string is open, the next
  // line holding the same quote mark closes it, however many it holds.
  void read_line(std::string_view line) {
    auto singles = std::count(line.begin(), line.end(), '\'');
    auto doubles = std::count(line.begin(), line.end(), '"');
    if (!open() && (singles % 2 == 1 || doubles % 2 == 1)) {
      quote_ = singles > 0 ? '\'' : '"';
    } else if (open() && line.find(quote_) != std::string_view::npos) {
      quote_ = 0;
    }
  }

 private:
  char quote_ = 0;
};

// For statements other than PL/SQL, which Oracle takes without the terminator. The semicolon is
// seen only as the very last character, so the statement must come in trimmed.
std::string without_final_semicolon(std::string_view statement) {
  if (!statement.empty() && statement.back() == ';') statement.remove_suffix(1);
  return std::string(text::trim(statement));
}

// Every CR LF and lone CR becomes LF.
std::string with_line_feeds(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      result += text[i];
    } else {
      result += '\n';
      // Steps over the LF of a CR LF pair, which would otherwise count as a second line and shift
      // all later line numbers.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return result;
}

std::string read_file_text(const std::string& path) {
  // The path is UTF-8 text; on Windows a plain string would be read in the ANSI code page.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(file, error);
  // Tested before `error`, which may also be set for a missing file, so that this case keeps its
  // own message.
  if (status.type() == std::filesystem::file_type::not_found)
    throw std::runtime_error(fmt::format("SQL file not found: {}", path));
  if (error) throw std::runtime_error(fmt::format("Cannot read {}: {}", path, error.message()));
  // Some platforms let a directory be opened as a stream, so the kind of file is settled before
  // opening.
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error(fmt::format("Cannot read {}: it is not a file", path));
  // Binary mode keeps the bytes as stored, so the offset reported for invalid UTF-8 is the offset
  // in the file.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("Cannot read {}: it cannot be opened", path));
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(fmt::format("Cannot read {}: read error", path));
  if (std::optional<std::size_t> bad = text::first_invalid_utf8(content))
    throw std::runtime_error(
        fmt::format("Cannot read {}: the byte at offset {} is not UTF-8", path, *bad));
  return content;
}

}  // namespace

// The embedded schema is used when no path was given, never as a fallback: a path that cannot be
// read raises.
std::string DatabaseSchemaManager::read_script() const {
  if (!sql_file_path_) {
    logger_.info("Using embedded SQL schema");
    return std::string(get_embedded_schema());
  }
  return read_file_text(*sql_file_path_);
}

DependencyGraph DatabaseSchemaManager::parse_sql_file() const {
  try {
    DependencyGraph graph;
    // Line ends are unified first because the splitter looks for LF alone. The statements own
    // their text, so the temporary script may go before the loop runs.
    for (const auto& [statement, line] : _split_sql_statements(with_line_feeds(read_script()))) {
      std::optional<SQLObject> object =
          _parse_sql_statement(std::string(text::trim(statement)), line);
      // Statements that create nothing recognised, such as an INSERT or a GRANT, are left out
      // without a message.
      if (object) graph.add_object(std::move(*object));
    }
    return graph;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error parsing SQL file: {}", error.what()));
    throw;
  }
}

// Works line by line. A statement ends at a line whose last character is a semicolon, unless a
// string is open or the text is a PL/SQL unit; a unit runs on to a line holding just a slash. In a
// function, "x := 1;" therefore ends nothing.
std::vector<std::pair<std::string, int>> DatabaseSchemaManager::_split_sql_statements(
    const std::string& script) {
  std::vector<std::pair<std::string, int>> statements;
  std::vector<std::string_view> collected;
  int start_line = 1;
  bool in_block_comment = false;
  bool collected_is_unit = false;  // once a unit, the collected text stays one
  QuoteState quotes;

  auto finish_statement = [&](int next_start) {
    statements.emplace_back(joined(collected), start_line);
    collected.clear();
    collected_is_unit = false;
    // The next statement is counted from the line after the terminator, so blank or comment lines
    // ahead of its first word are included.
    start_line = next_start;
  };

  std::string_view rest = script;
  for (int line_number = 1;; ++line_number) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);

    // A comment mark is ignored while a string from an earlier line is open, since it is then part
    // of the text.
    if (line.find("/*") != std::string_view::npos && !quotes.open()) in_block_comment = true;
    // Taken before the closing mark is looked for, so the line that ends the comment is dropped
    // too.
    bool drop = in_block_comment;
    if (in_block_comment && line.find("*/") != std::string_view::npos) in_block_comment = false;

    std::string_view trimmed = text::trim(line);
    if (drop) {
      // a comment line belongs to no statement
    } else if (trimmed == "/") {
      // A slash after a statement already ended by its semicolon finds nothing collected and adds
      // no empty statement.
      if (has_non_blank(collected)) {
        finish_statement(line_number + 1);
        // A slash ends the statement whatever the quote count says. An apostrophe in a line such
        // as "-- don't" counts as an open string, and without this it would carry over into the
        // next statement.
        quotes.close();
      }
    } else {
      // Must come before the semicolon test, so that a string closed on this line no longer holds
      // the statement open.
      quotes.read_line(line);
      collected.push_back(line);
      if (!trimmed.empty() && trimmed.back() == ';' && !quotes.open()) {
        // Tested at lines ending in a semicolon and then remembered, which spares matching the
        // growing text again for the rest of the unit.
        if (!collected_is_unit) collected_is_unit = is_plsql_unit(joined(collected));
        if (!collected_is_unit) finish_statement(line_number + 1);
      }
    }

    // Leaves after the line has been handled, so a last line without a line feed still counts.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return statements;  // lines after the last terminator are dropped
}

std::optional<SQLObject> DatabaseSchemaManager::_parse_sql_statement(const std::string& statement,
                                                                     int line_number) {
  std::string upper = text::to_upper(statement);
  for (const Rule& rule : recognition_rules()) {
    // Matching the upper-cased copy gives upper-case names, while the content is cut from the
    // original so that its literals keep their case.
    std::optional<std::string> name = rule.pattern.first_group(upper);
    if (!name) continue;
    // A PL/SQL unit keeps its final semicolon, which belongs to its closing END.
    std::string content = is_plsql_type(rule.type) ? std::string(text::trim(statement))
                                                   : without_final_semicolon(statement);
    return SQLObject{*name, rule.type, std::move(content), _extract_dependencies(statement),
                     line_number};
  }
  if (upper.starts_with("ALTER TABLE")) {
    static const text::Regex altered_table(R"(^ALTER TABLE\s+(\w+))");
    std::optional<std::string> table = altered_table.first_group(upper);
    if (!table) return std::nullopt;
    return SQLObject{fmt::format("alter_{}_{}", *table, line_number), SQLObjectType::CONSTRAINT,
                     without_final_semicolon(statement), std::set<std::string>{*table},
                     line_number};
  }
  return std::nullopt;
}

// A search for keywords and not a parse, so the result can hold words that name no object of the
// script, such as the column in EXTRACT(YEAR FROM CREATED). The set absorbs repeats: the table of
// a DELETE FROM is found by two of the patterns.
std::set<std::string> DatabaseSchemaManager::_extract_dependencies(const std::string& statement) {
  static const std::array<text::Regex, 6> keywords = {
      text::Regex(R"(REFERENCES\s+(\w+))"), text::Regex(R"(FROM\s+(\w+))"),
      text::Regex(R"(JOIN\s+(\w+))"),       text::Regex(R"(INTO\s+(\w+))"),
      text::Regex(R"(UPDATE\s+(\w+))"),     text::Regex(R"(DELETE\s+FROM\s+(\w+))")};
  std::string upper = text::to_upper(statement);
  std::set<std::string> names;
  for (const text::Regex& keyword : keywords) {
    for (std::string& name : keyword.all_groups(upper)) names.insert(std::move(name));
  }
  return names;
}

}  // namespace veltrin
