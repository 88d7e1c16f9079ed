// Reading SQL scripts into objects: splitting, recognition, dependencies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/schema/database_schema.h"
#include "core/schema/veltrin_schema.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using Statements = std::vector<std::pair<std::string, int>>;

// Each pair holds a statement's text and the 1-based line where the splitter began collecting it.
// Because `Statements` keeps order and duplicates, a comparison covers the sequence of statements
// as well as their text.
Statements split(const std::string& script) {
  return DatabaseSchemaManager::_split_sql_statements(script);
}

// Name, kind text, line and text of every object of `script` read from a file.
struct Read {
  // Object names come back upper-cased, so `CREATE SEQUENCE s` is expected here as `S`; a
  // constraint is the exception, with its lower-case `alter_` prefix.
  std::string name;
  std::string type;
  int line;
  // Holds the text after the parser has treated the end of the statement: a table loses its last
  // semicolon, a function keeps the one after `END`.
  std::string content;
  // Memberwise comparison lets a whole `std::vector<Read>` be checked with one EXPECT_EQ; a
  // difference in any one of the four fields fails it.
  bool operator==(const Read&) const = default;
};

// Parsing needs no database, so the managers made here carry a default `OracleEnvironment`. The
// scripts are written under relative names and read back by the same names, and what the managers
// log is collected in `log` for the tests to inspect.
class SchemaReaderTest : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call within one test must replace the text of the first;
  // the loop over line ends depends on that. The graph is returned by value and outlives the
  // temporary manager.
  DependencyGraph parse_text(const std::string& script) {
    test::write_file("script.sql", script);
    return manager("script.sql").parse_sql_file();
  }

  // An empty `path` selects the embedded schema, any other value names a script to read. The
  // manager is built directly in the caller's object, so returning it needs no move.
  DatabaseSchemaManager manager(std::optional<std::string> path) {
    return DatabaseSchemaManager(std::move(path), OracleEnvironment{}, log.logger("VELTRIN"));
  }

  // Walks `graph.names()`, so the result keeps the graph's own order and a comparison checks the
  // position of the objects too. The strings are copied out, which lets the result outlive a
  // temporary graph.
  static std::vector<Read> objects_of(const DependencyGraph& graph) {
    std::vector<Read> objects;
    for (const std::string& name : graph.names()) {
      const SQLObject& object = graph.object(name);
      objects.push_back({object.name, sql_object_type_text(object.object_type), object.line_number,
                         object.sql_content});
    }
    return objects;
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
};

TEST(SplitSqlStatements, FollowsTheLineRules) {
  struct Case {
    const char* what;
    std::string script;
    // In the mixed quote case the first line has four single quotes and one double quote. The odd
    // double quote opens a single-quote string, the next two lines hold zero and two single
    // quotes, which leave it open, and so all three lines form one statement.
    Statements expected;
  } cases[] = {
      {"semicolons end plain statements, the next starts on the next line",
       "CREATE SEQUENCE s START WITH 1;\nCREATE TABLE t (id NUMBER);",
       {{"CREATE SEQUENCE s START WITH 1;", 1}, {"CREATE TABLE t (id NUMBER);", 2}}},
      {"a PL/SQL unit ends only at its slash line, which belongs to nothing",
       "CREATE FUNCTION f RETURN NUMBER IS\nBEGIN\n  RETURN 1;\nEND;\n /  \nSELECT 1 FROM dual;",
       {{"CREATE FUNCTION f RETURN NUMBER IS\nBEGIN\n  RETURN 1;\nEND;", 1},
        {"SELECT 1 FROM dual;", 6}}},
      {"an unterminated unit at the end is dropped",
       "CREATE TABLE t (x NUMBER);\ncreate or replace procedure p is\nbegin\n  null;\nend;",
       {{"CREATE TABLE t (x NUMBER);", 1}}},
      {"block comments drop whole lines, code on them included",
       "/* head\n still */\nx := 1; /* note */\nCREATE TABLE t (id NUMBER);",
       {{"CREATE TABLE t (id NUMBER);", 1}}},
      {"line comments stay in their statement",
       "-- the log\nCREATE SEQUENCE s;\n\n-- more\n",
       {{"-- the log\nCREATE SEQUENCE s;", 1}}},
      {"a semicolon inside an open string ends nothing",
       "INSERT INTO t VALUES ('a;\nb');\nSELECT 2 FROM dual;",
       {{"INSERT INTO t VALUES ('a;\nb');", 1}, {"SELECT 2 FROM dual;", 3}}},
      {"a slash line closes an open string",
       "SELECT 'x FROM dual\n/\nSELECT 3 FROM dual;",
       {{"SELECT 'x FROM dual", 1}, {"SELECT 3 FROM dual;", 3}}},
      {"an odd count of double quotes opens a double-quote string",
       "SELECT \"a;\nb\" FROM dual;",
       {{"SELECT \"a;\nb\" FROM dual;", 1}}},
      {"but one of single quotes when the line holds any single quote",
       "SELECT 'it''s \" ok' FROM dual;\nSELECT \"x\" FROM dual;\nSELECT 'y' FROM dual;",
       {{"SELECT 'it''s \" ok' FROM dual;\nSELECT \"x\" FROM dual;\nSELECT 'y' FROM dual;", 1}}},
      {"a slash after nothing but blanks makes no statement; blank lines count",
       "\n\n/\nCREATE TABLE t (id NUMBER);",
       {{"\n\nCREATE TABLE t (id NUMBER);", 1}}},
      {"comment lines between two slash lines are a statement of their own",
       "CREATE PROCEDURE p IS BEGIN NULL; END;\n/\n-- a\n-- b\n/\nCREATE SEQUENCE s;",
       {{"CREATE PROCEDURE p IS BEGIN NULL; END;", 1},
        {"-- a\n-- b", 3},
        {"CREATE SEQUENCE s;", 6}}},
      {"the unit rule looks across lines and case",
       "create\n  or replace\n  trigger trg before insert on t for each row\nbegin\n  "
       "null;\nend;\n/",
       {{"create\n  or replace\n  trigger trg before insert on t for each row\nbegin\n  "
         "null;\nend;",
         1}}},
  };
  // EXPECT_EQ does not stop the loop, so one broken rule still lets the others be checked; `what`
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(split(c.script), c.expected) << c.what;
}

// The rules search the text and the first that matches wins. A function with `CREATE TABLE tmp`
// inside a string therefore becomes table `TMP`, and as a table it also loses its last semicolon.
// A name ends at the first character that is not a letter, digit or underscore: `v8live.t` gives
// `V8LIVE`, `rate$log` gives `RATE`. A word such as GLOBAL, FORCE or EDITIONABLE between CREATE
// and the kind prevents a match.
TEST(ParseSqlStatement, RecognisesObjectsByTheFirstMatchingRule) {
  struct Case {
    std::string statement;
    std::optional<std::string> name;  // nothing: not an object
    // Rows that expect no object leave the type and content at these defaults; the loop moves on
    // before comparing them.
    SQLObjectType type = SQLObjectType::TABLE;
    std::string content = "";
  } cases[] = {
      {"CREATE SEQUENCE s START WITH 1;", "S", SQLObjectType::SEQUENCE,
       "CREATE SEQUENCE s START WITH 1"},
      {"create table T1 (id number);", "T1", SQLObjectType::TABLE, "create table T1 (id number)"},
      {"-- lead\nCREATE\n  OR   REPLACE VIEW v AS SELECT 1 x FROM dual;", "V", SQLObjectType::VIEW,
       "-- lead\nCREATE\n  OR   REPLACE VIEW v AS SELECT 1 x FROM dual"},
      {"CREATE OR REPLACE FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END;", "F",
       SQLObjectType::FUNCTION,
       "CREATE OR REPLACE FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END;"},
      {"CREATE PROCEDURE p IS BEGIN NULL; END;", "P", SQLObjectType::PROCEDURE,
       "CREATE PROCEDURE p IS BEGIN NULL; END;"},
      {"CREATE TRIGGER trg BEFORE INSERT ON t BEGIN NULL; END;", "TRG", SQLObjectType::TRIGGER,
       "CREATE TRIGGER trg BEFORE INSERT ON t BEGIN NULL; END;"},
      {"CREATE TABLE v8live.t (id NUMBER);", "V8LIVE", SQLObjectType::TABLE,
       "CREATE TABLE v8live.t (id NUMBER)"},
      {"CREATE TABLE ставки (id NUMBER);", "СТАВКИ", SQLObjectType::TABLE,
       "CREATE TABLE ставки (id NUMBER)"},
      {"CREATE TABLE rate$log (id NUMBER);", "RATE", SQLObjectType::TABLE,
       "CREATE TABLE rate$log (id NUMBER)"},
      {"CREATE FUNCTION f RETURN NUMBER IS BEGIN EXECUTE IMMEDIATE 'CREATE TABLE tmp (x NUMBER)'; "
       "RETURN 1; END;",
       "TMP", SQLObjectType::TABLE,
       "CREATE FUNCTION f RETURN NUMBER IS BEGIN EXECUTE IMMEDIATE 'CREATE TABLE tmp (x NUMBER)'; "
       "RETURN 1; END"},
      {"CREATE TABLE \"Quoted\" (id NUMBER);", std::nullopt},
      {"CREATE GLOBAL TEMPORARY TABLE g (id NUMBER);", std::nullopt},
      {"CREATE OR REPLACE FORCE VIEW v AS SELECT 1 x FROM dual;", std::nullopt},
      {"CREATE OR REPLACE EDITIONABLE FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END;",
       std::nullopt},
      {"CREATE INDEX i ON t (id);", std::nullopt},
      {"INSERT INTO t VALUES (1);", std::nullopt},
      {"GRANT SELECT ON t TO u;", std::nullopt},
      {"-- only a comment", std::nullopt},
      {"-- lead\nALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (id);", std::nullopt},
      {"ALTER  TABLE t ADD CONSTRAINT pk PRIMARY KEY (id);", std::nullopt},
  };
  for (const Case& c : cases) {
    // The 7 is an arbitrary start line. The parser sees one statement without its script, so it
    // has to hand the given number through unchanged.
    std::optional<SQLObject> object = DatabaseSchemaManager::_parse_sql_statement(c.statement, 7);
    // Must be fatal: once both sides agree, a present `object` guarantees that `c.name` can be
    // dereferenced below.
    ASSERT_EQ(object.has_value(), c.name.has_value()) << c.statement;
    if (!object) continue;
    EXPECT_EQ(object->name, *c.name) << c.statement;
    EXPECT_EQ(object->object_type, c.type) << c.statement;
    EXPECT_EQ(object->sql_content, c.content) << c.statement;
    EXPECT_EQ(object->line_number, 7);
  }
}

// ALTER TABLE names no new object, so a name is made from the upper-cased table and the start
// line: `m_vn_log` at 12 gives `alter_M_VN_LOG_12`. The line keeps two ALTER statements on one
// table apart, since objects are looked up by name.
TEST(ParseSqlStatement, AlterTableBecomesAConstraintOnItsTable) {
  std::optional<SQLObject> object = DatabaseSchemaManager::_parse_sql_statement(
      "alter table m_vn_log add constraint pk primary key (log_id) references other(x);", 12);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->name, "alter_M_VN_LOG_12");
  EXPECT_EQ(object->object_type, SQLObjectType::CONSTRAINT);
  EXPECT_EQ(object->sql_content,
            "alter table m_vn_log add constraint pk primary key (log_id) references other(x)");
  // ElementsAre demands exactly one entry, so `other` after `references` must not appear: the
  // dependency of a constraint is the altered table alone.
  EXPECT_THAT(object->dependencies, ElementsAre("M_VN_LOG"));
}

// Matching is purely textual, so words in comments and strings count (`logs`, `stage`), and so
// does a PL/SQL variable after INTO (`V_X`). The keyword may even end a longer word: `datefrom
// x` yields `X`. A bracket after FROM yields nothing by itself, but the FROM inside the subquery
// is still found and gives `T`.
TEST(ExtractDependencies, TakesTheWordAfterEachKeywordAnywhere) {
  struct Case {
    std::string statement;
    // A set, because a name mentioned twice is still one dependency and the order of mention
    // carries no meaning.
    std::set<std::string> expected;
  } cases[] = {
      {"CREATE VIEW v AS SELECT * FROM a JOIN b ON 1=1 LEFT JOIN c ON 1=1", {"A", "B", "C"}},
      {"CREATE TABLE t (x NUMBER REFERENCES parent(id))", {"PARENT"}},
      {"BEGIN SELECT 1 INTO v_x FROM dual; UPDATE rates SET x = 1; DELETE FROM old; END;",
       {"V_X", "DUAL", "RATES", "OLD"}},
      {"SELECT x FROM v8live.rates", {"V8LIVE"}},
      {"-- read from logs\nSELECT 'copy into stage' FROM\n  dual", {"LOGS", "STAGE", "DUAL"}},
      {"SELECT datefrom   x FROM (SELECT 1 FROM t)", {"X", "T"}},
      {"select * from заказы", {"ЗАКАЗЫ"}},
      {"CREATE SEQUENCE s", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DatabaseSchemaManager::_extract_dependencies(c.statement), c.expected) << c.statement;
}

TEST_F(SchemaReaderTest, ReadsAFileWithAnyLineEnds) {
  const std::string script =
      "CREATE SEQUENCE s START WITH 1;\nCREATE TABLE t (id NUMBER);\n"
      "CREATE OR REPLACE FUNCTION f RETURN NUMBER IS\nBEGIN\n  RETURN 1;\nEND;\n/\n"
      "CREATE OR REPLACE VIEW v AS SELECT id FROM t;\n";
  const std::vector<Read> expected = {
      {"S", "sequence", 1, "CREATE SEQUENCE s START WITH 1"},
      {"T", "table", 2, "CREATE TABLE t (id NUMBER)"},
      {"F", "function", 3,
       "CREATE OR REPLACE FUNCTION f RETURN NUMBER IS\nBEGIN\n  RETURN 1;\nEND;"},
      {"V", "view", 8, "CREATE OR REPLACE VIEW v AS SELECT id FROM t"}};
  // The same `expected` serves all three styles, so line ends must be turned into `\n` before
  // splitting. A lone `\r` has to count as a line too, or the whole script would be a single line
  // with wrong start numbers.
  for (const char* line_end : {"\n", "\r\n", "\r"}) {
    std::string text;
    for (char c : script) text += c == '\n' ? std::string(line_end) : std::string(1, c);
    EXPECT_EQ(objects_of(parse_text(text)), expected);
  }
  // Reading a file stays silent, unlike the embedded schema, which announces itself with an INFO
  // line.
  EXPECT_EQ(log.messages(), std::vector<std::string>{}) << "a file is read without a log line";

  // The `u8` literal makes `path` take the name as UTF-8 on every platform, while the manager
  // receives it as a plain string. Both must lead to the same file.
  test::write_file(std::filesystem::path(u8"схема.sql"), script);
  EXPECT_EQ(objects_of(manager("схема.sql").parse_sql_file()), expected);
}

TEST_F(SchemaReaderTest, ALaterDefinitionReplacesTheTextButKeepsThePlace) {
  DependencyGraph graph = parse_text(
      "CREATE OR REPLACE VIEW a AS SELECT 1 x FROM dual;\n"
      "CREATE TABLE b (id NUMBER);\n"
      "CREATE OR REPLACE VIEW a AS SELECT id x FROM b;\n");
  EXPECT_THAT(graph.names(), ElementsAre("A", "B"));
  EXPECT_EQ(graph.object("A").sql_content, "CREATE OR REPLACE VIEW a AS SELECT id x FROM b");
  EXPECT_EQ(graph.object("A").line_number, 3);
  // The dependency on `DUAL` from the first definition must be gone; merging old and new would
  // leave two entries here.
  EXPECT_THAT(graph.dependencies("A"), UnorderedElementsAre("B"));
}

TEST_F(SchemaReaderTest, UnreadableScriptsRaiseAndAreLogged) {
  std::filesystem::create_directory("folder.sql");
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but a space follows it. `CREATE TABLE `
  // takes offsets 0 to 12 and `caf` 13 to 15, which puts the bad byte at 16.
  test::write_file("latin1.sql", "CREATE TABLE caf\xe9 (id NUMBER);\n");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"missing.sql", "SQL file not found: missing.sql"},
      {"folder.sql", "Cannot read folder.sql: it is not a file"},
      {"latin1.sql", "Cannot read latin1.sql: the byte at offset 16 is not UTF-8"},
  };
  for (const Case& c : cases) {
    try {
      manager(c.path).parse_sql_file();
      ADD_FAILURE() << c.path << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    // Standing after the try block, this runs whether or not the call threw. Each message contains
    // its own path, so a line logged for an earlier case cannot satisfy a later one.
    EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] Error parsing SQL file: " + c.error));
  }
}

TEST_F(SchemaReaderTest, TheEmbeddedSchemaGivesItsSeventeenObjectsInOrder) {
  DependencyGraph graph = manager(std::nullopt).parse_sql_file();
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Using embedded SQL schema"));
  std::vector<std::pair<std::string, std::string>> objects;
  for (const std::string& name : graph.names())
    objects.emplace_back(sql_object_type_text(graph.object(name).object_type), name);
  // The constraint's name contains its line number and would change with edits to the schema, so
  // it is taken from the graph. Its kind and position are checked next, its spelling after that.
  const std::string constraint = objects.at(2).second;
  EXPECT_THAT(
      objects,
      ElementsAre(
          std::pair{"sequence", "SEQ_M_VN_LOG"}, std::pair{"table", "M_VN_LOG"},
          std::pair{"constraint", constraint}, std::pair{"procedure", "PRINT_CLOB_TO_OUTPUT"},
          std::pair{"view", "M_AVL"}, std::pair{"function", "M_GETZCNVID"},
          std::pair{"function", "M_IS_WEEKEND"}, std::pair{"function", "M_CRSTOKOR"},
          std::pair{"function", "M_KORTOCRS"}, std::pair{"function", "M_GETRATE"},
          std::pair{"function", "M_GETRATEAVXMLBYDATE"}, std::pair{"function", "M_GETRATEUPXML"},
          std::pair{"function", "M_YRCH_PRICE_ANT_V1"}, std::pair{"function", "M_YRCH_PRICE_DM"},
          std::pair{"function", "M_GETRATEUPXMLBYDATE"}, std::pair{"function", "M_GETRATEUPXMLDT"},
          std::pair{"function", "M_GETROOMAVXMLBYDATE"}));
  EXPECT_EQ(constraint, "alter_M_VN_LOG_" + std::to_string(graph.object(constraint).line_number));
  // `M_GETZCNVID` is defined twice: it keeps its early place in the list but has the line of the
  // later definition, beyond that of `M_GETRATEUPXMLDT`.
  EXPECT_GT(graph.object("M_GETZCNVID").line_number, graph.object("M_GETRATEUPXMLDT").line_number)
      << "the second definition replaces the first";

  // The execution order differs from the script order in one place. The constraint moves from
  // index 2 to index 15, behind the objects that wait for nothing and just ahead of the last
  // function.
  std::vector<std::string> order = graph.get_execution_order();
  std::vector<std::string> expected = graph.names();
  expected.erase(expected.begin() + 2);  // the constraint waits for its table
  expected.insert(expected.end() - 1, constraint);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(order.back(), "M_GETROOMAVXMLBYDATE") << "it reads the view M_AVL";
}

TEST_F(SchemaReaderTest, TheEmbeddedSchemaIsTheFileInDocs) {
  // Compares the full text, so an edit to either copy has to be made in the other as well. The
  // source directory is spelled out because relative paths belong to the temporary folder.
  EXPECT_EQ(test::read_file(std::filesystem::path(VELTRIN_SOURCE_DIR) / "docs/veltrin.sql"),
            std::string(get_embedded_schema()));
  // Compares addresses, not characters: the getter must expose the constant's own storage and not
  // a copy.
  EXPECT_EQ(get_embedded_schema().data(), VELTRIN_SCHEMA_SQL.data());
}

}  // namespace
}  // namespace veltrin
