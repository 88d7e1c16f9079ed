// DDL and the all_objects catalog of the sandbox driver, over real SQLite files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/sandbox_test_support.h"
#include "support/temp_folder.h"

namespace veltrin::db {
namespace {

using test::count_rows;
using test::error_of;
using test::execute;
using test::query;
using test::scalar;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Sorted by type and then name, so the result can be compared as an exact list. USER limits it to
// the objects of the connected user.
constexpr const char* kValidationQuery =
    "SELECT object_type, object_name FROM all_objects WHERE owner = USER AND object_type IN "
    "('TABLE','VIEW','SEQUENCE','FUNCTION','PROCEDURE','TRIGGER') ORDER BY object_type, "
    "object_name";

// Each test gets a folder of its own, so database files are new for each test, while connections
// opened within one test can share a file.
class SandboxDdlTest : public ::testing::Test {
 protected:
  veltrin::test::TempWorkingFolder folder_;
};

// The objects made by DDL, as TYPE.NAME, leaving out the PMS's own.
std::vector<std::string> created_objects(Connection& connection) {
  std::vector<std::string> objects;
  // The six names left out are in a new sandbox before any DDL runs. Sorting by the joined text
  // means that expected lists have to be written in the order of TYPE.NAME.
  for (const Row& row :
       query(connection,
             "SELECT object_type || '.' || object_name FROM all_objects WHERE owner = USER AND "
             "object_name NOT IN ('WUSS', 'PMS_RATES', 'PMS_CHILD_RATES', 'M_VNPUTRATE', "
             "'M_VNADDCHILD', 'M_QXPRICEJSON') ORDER BY 1")) {
    objects.push_back(std::get<std::string>(row[0]));
  }
  return objects;
}

TEST_F(SandboxDdlTest, AnswersDdlAsOracleDoes) {
  // Each case starts from an empty schema, runs the setup, then the one statement under test.
  // Together they pin down how names behave: unquoted ones become upper case and quoted ones keep
  // their case; tables, views, sequences and procedures compete for names, but a trigger may share
  // its table's; and dropping a table frees the names of its constraints.
  struct Case {
    std::vector<std::string> setup;
    std::string statement;
    std::string error;  // empty: the statement succeeds
    // Checked after failures too, so a refused statement must leave the catalog as the setup left
    // it.
    std::vector<std::string> objects;
  } cases[] = {
      {{},
       "CREATE SEQUENCE seq_m_vn_log START WITH 1 INCREMENT BY 1 NOCACHE NOCYCLE",
       "",
       {"SEQUENCE.SEQ_M_VN_LOG"}},
      {{"CREATE SEQUENCE s"},
       "CREATE SEQUENCE s",
       "ORA-00955: name is already used by an existing object",
       {"SEQUENCE.S"}},
      {{"CREATE VIEW v AS SELECT 1 x FROM DUAL"},
       "CREATE TABLE v (id NUMBER)",
       "ORA-00955: name is already used by an existing object",
       {"VIEW.V"}},
      {{"CREATE PROCEDURE p IS BEGIN NULL; END;"},
       "CREATE OR REPLACE FUNCTION p RETURN NUMBER IS BEGIN RETURN 1; END;",
       "ORA-00955: name is already used by an existing object",
       {"PROCEDURE.P"}},
      {{"CREATE OR REPLACE VIEW v AS SELECT 1 x FROM DUAL"},
       "CREATE OR REPLACE VIEW v AS SELECT 2 x FROM DUAL",
       "",
       {"VIEW.V"}},
      {{"CREATE TABLE t (id NUMBER)"},
       "CREATE TRIGGER t BEFORE INSERT ON t FOR EACH ROW BEGIN NULL; END;",
       "",
       {"TABLE.T", "TRIGGER.T"}},
      {{},
       "CREATE TABLE wuss (x NUMBER)",
       "ORA-00955: name is already used by an existing object",
       {}},
      {{},
       "CREATE OR REPLACE PROCEDURE m_vnputrate IS BEGIN NULL; END;",
       "ORA-01031: insufficient privileges",
       {}},
      {{}, "DROP TABLE pms_rates", "ORA-01031: insufficient privileges", {}},
      {{"CREATE TABLE m_vn_log (log_id NUMBER)"},
       "ALTER TABLE m_vn_log ADD CONSTRAINT m_vn_log_pk PRIMARY KEY (log_id) USING INDEX PCTFREE "
       "10 TABLESPACE v8main",
       "",
       {"TABLE.M_VN_LOG"}},
      {{"CREATE TABLE t (id NUMBER)", "ALTER TABLE t ADD CONSTRAINT t_pk PRIMARY KEY (id)"},
       "ALTER TABLE t ADD CONSTRAINT t_pk2 PRIMARY KEY (id)",
       "ORA-02260: table can have only one primary key",
       {"TABLE.T"}},
      {{"CREATE TABLE t (id NUMBER CONSTRAINT t_pk PRIMARY KEY)"},
       "ALTER TABLE t ADD PRIMARY KEY (id)",
       "ORA-02260: table can have only one primary key",
       {"TABLE.T"}},
      {{"CREATE TABLE t (id NUMBER)", "CREATE TABLE u (id NUMBER)",
        "ALTER TABLE t ADD CONSTRAINT c UNIQUE (id)"},
       "ALTER TABLE u ADD CONSTRAINT c UNIQUE (id)",
       "ORA-02264: name already used by an existing constraint",
       {"TABLE.T", "TABLE.U"}},
      {{},
       "ALTER TABLE nosuch ADD CONSTRAINT pk PRIMARY KEY (id)",
       "ORA-00942: table or view does not exist",
       {}},
      {{"CREATE TABLE t (id NUMBER)", "ALTER TABLE t ADD CONSTRAINT t_pk PRIMARY KEY (id)",
        "DROP TABLE t", "CREATE TABLE t (id NUMBER)"},
       "ALTER TABLE t ADD CONSTRAINT t_pk PRIMARY KEY (id)",
       "",
       {"TABLE.T"}},
      {{}, "DROP TABLE nosuch", "ORA-00942: table or view does not exist", {}},
      {{"CREATE TABLE t (id NUMBER)"},
       "DROP VIEW t",
       "ORA-00942: table or view does not exist",
       {"TABLE.T"}},
      {{}, "DROP FUNCTION nope", "ORA-04043: object NOPE does not exist", {}},
      {{}, "DROP SEQUENCE nope", "ORA-02289: sequence does not exist", {}},
      {{}, "DROP TRIGGER nope", "ORA-04080: trigger 'NOPE' does not exist", {}},
      {{"CREATE OR REPLACE FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END;"},
       "DROP FUNCTION f",
       "",
       {}},
      {{}, "CREATE TABLE \"MixedCase\" (id NUMBER)", "", {"TABLE.MixedCase"}},
      {{}, "CREATE TABLE MixedCase (id NUMBER)", "", {"TABLE.MIXEDCASE"}},
      {{}, "CREATE TABLE scott.t (id NUMBER)", "", {"TABLE.T"}},
      {{}, "CREATE TABLE \"SCOTT\".\"T\" (id NUMBER)", "", {"TABLE.T"}},
      {{}, "CREATE TABLE v8live.t (id NUMBER)", "ORA-01031: insufficient privileges", {}},
      {{}, "-- the log table\nCREATE TABLE t (id NUMBER)", "", {"TABLE.T"}},
      {{},
       "CREATE OR REPLACE EDITIONABLE FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END;",
       "",
       {"FUNCTION.F"}},
      {{}, "CREATE OR REPLACE TABLE t (id NUMBER)", "ORA-00922: missing or invalid option", {}},
      {{}, "CREATE TABLE (id NUMBER)", "ORA-00903: invalid table name", {}},
      {{},
       "CREATE PROCEDURE",
       "ORA-04050: invalid or missing procedure, function, or package name",
       {}},
      {{},
       "CREATE INDEX i ON t (id)",
       "ORA-00900: invalid SQL statement (the PMS sandbox does not run CREATE INDEX)",
       {}},
      {{},
       "ALTER SEQUENCE s INCREMENT BY 2",
       "ORA-00900: invalid SQL statement (the PMS sandbox does not run ALTER SEQUENCE)",
       {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    // The number is raised before use, giving case1.db, case2.db and so on, so no case sees
    // objects of another. The login is scott, which is why scott.t is accepted and v8live.t is
    // refused.
    auto db = test::connect("scott/tiger@sandbox:case" + std::to_string(++number) + ".db");
    // Setup runs outside error_of, so an error there is not mistaken for the one the case expects.
    for (const std::string& statement : c.setup) execute(*db, statement);
    std::string error = error_of([&] { execute(*db, c.statement); });
    // error_of answers "no error" when nothing was thrown, so the table's empty string is
    // translated to that before comparing.
    EXPECT_EQ(error, c.error.empty() ? "no error" : c.error) << c.statement;
    EXPECT_EQ(created_objects(*db), c.objects) << c.statement;
  }
}

TEST_F(SandboxDdlTest, AllObjectsQueryListsTheConnectedUsersObjects) {
  auto db = test::connect();
  // The view reads from a table that does not appear in the user's listing below, and creating it
  // still succeeds.
  execute(*db, "CREATE OR REPLACE VIEW m_avl AS SELECT 1 avl FROM v8_sys_noofroomspercategory");
  execute(*db, "CREATE SEQUENCE seq_m_vn_log");
  execute(*db,
          "CREATE OR REPLACE FUNCTION m_getrate (id NUMBER) RETURN NUMBER IS BEGIN RETURN 1; END;");

  auto cursor = db->cursor();
  // Smaller than the result on purpose: nine rows arrive as batches of 4, 4 and 1, and the empty
  // batch after them ends the loop. Rows lost or repeated between batches would change the list.
  cursor->set_arraysize(4);
  cursor->execute(kValidationQuery);
  std::vector<std::string> listed;
  for (auto batch = cursor->fetchmany(); !batch.empty(); batch = cursor->fetchmany()) {
    for (const Row& row : batch)
      listed.push_back(std::get<std::string>(row[0]) + "." + std::get<std::string>(row[1]));
  }
  EXPECT_THAT(listed,
              ElementsAre("FUNCTION.M_GETRATE", "FUNCTION.M_QXPRICEJSON", "PROCEDURE.M_VNADDCHILD",
                          "PROCEDURE.M_VNPUTRATE", "SEQUENCE.SEQ_M_VN_LOG", "TABLE.PMS_CHILD_RATES",
                          "TABLE.PMS_RATES", "TABLE.WUSS", "VIEW.M_AVL"));
  // Six objects of the sandbox itself and the three created above. The literal owner shows that
  // the catalog stores the user name in upper case.
  EXPECT_EQ(count_rows(*db, "all_objects WHERE owner = 'SCOTT'"), 9);
}

TEST_F(SandboxDdlTest, KeepsTheTextOfTheLatestDefinition) {
  auto db = test::connect();
  const std::string first =
      "CREATE OR REPLACE FUNCTION f RETURN VARCHAR2 IS BEGIN RETURN 'a;b'; END;";
  // Differs from the first text in its line breaks as well as its result, so the comparison below
  // also shows that the definition is stored without reformatting. The semicolon inside the first
  // one's literal must not cut that statement short.
  const std::string second =
      "CREATE OR REPLACE FUNCTION f RETURN VARCHAR2 IS\nBEGIN\n  RETURN 'c';\nEND;";
  execute(*db, first);
  execute(*db, second);
  EXPECT_EQ(scalar(*db, "SELECT ddl_text FROM sandbox_sources WHERE object_name = 'F'"),
            Value(second));
}

TEST_F(SandboxDdlTest, DdlCommitsTheOpenTransactionFirst) {
  // The first statement succeeds and the second fails because wuss exists. As in Oracle, the open
  // transaction is committed before the DDL runs, so a failure does not take that commit back.
  for (const char* ddl : {"CREATE TABLE t (id NUMBER)", "CREATE TABLE wuss (id NUMBER)"}) {
    auto db = test::connect();
    auto other = test::connect();
    // Both rounds use the same file, and the first leaves a committed row behind. Deleting and
    // committing here makes the expected count 1 in the second round too.
    execute(*db, "DELETE FROM pms_rates");
    db->commit();
    test::put_rate(*db, "2025-03-01", "DBL", "BAR", 100.0, 1);
    // The error is dropped because one of the two statements is meant to fail; what matters is the
    // commit it leaves behind.
    error_of([&] { execute(*db, ddl); });
    db->rollback();
    // Read through a second connection, which sees committed rows only. The rollback just before
    // had nothing left to undo; without the implicit commit the count would be 0.
    EXPECT_EQ(count_rows(*other, "pms_rates"), 1) << ddl;
  }
}

TEST_F(SandboxDdlTest, RunningASchemaTwiceFailsOnlyForNamesThatExist) {
  // The order matters on the first run: the table has to exist before its key is added.
  const std::vector<std::string> schema = {
      "CREATE SEQUENCE seq_m_vn_log START WITH 1 INCREMENT BY 1 NOCACHE NOCYCLE",
      "CREATE TABLE m_vn_log (\n  log_id NUMBER,\n  procedure_name VARCHAR2(100 BYTE),\n"
      "  log_timestamp TIMESTAMP(6) DEFAULT SYSTIMESTAMP,\n  call_stack CLOB,\n  created_by "
      "VARCHAR2(100 BYTE) DEFAULT USER\n"
      ") SEGMENT CREATION IMMEDIATE PCTFREE 10 TABLESPACE v8main LOB (call_stack) STORE AS "
      "SECUREFILE (TABLESPACE v8main)",
      "ALTER TABLE m_vn_log ADD CONSTRAINT m_vn_log_pk PRIMARY KEY (log_id)\n  USING INDEX PCTFREE "
      "10 TABLESPACE v8main",
      "CREATE OR REPLACE PROCEDURE print_clob_to_output (p_clob IN CLOB) IS\nBEGIN\n  "
      "DBMS_OUTPUT.PUT_LINE('Print CLOB');\nEND;",
      "CREATE OR REPLACE VIEW m_avl AS SELECT n.ycat_id FROM v8_sys_noofroomspercategory n",
      "CREATE OR REPLACE FUNCTION m_getzcnvid RETURN NUMBER IS\n  v NUMBER;\nBEGIN\n  SELECT 1 "
      "INTO v FROM dual;\n  RETURN v;\nEND;",
  };
  auto db = test::connect();
  // No error is caught here, so the first run has to succeed for all statements, storage clauses
  // included.
  for (const std::string& statement : schema) execute(*db, statement);
  std::vector<std::string> second_run;
  for (const std::string& statement : schema) {
    second_run.push_back(error_of([&] { execute(*db, statement); }));
    db->commit();
  }
  // The sequence and the table collide by name. The key is refused because the table already has
  // one, and that is reported rather than the constraint name being taken. The three CREATE OR
  // REPLACE statements simply replace what is there.
  EXPECT_THAT(second_run, ElementsAre("ORA-00955: name is already used by an existing object",
                                      "ORA-00955: name is already used by an existing object",
                                      "ORA-02260: table can have only one primary key", "no error",
                                      "no error", "no error"));
  // Tables made by DDL are recorded, not built: the PMS's own tables stay the only real ones.
  EXPECT_THAT(error_of([&] { query(*db, "SELECT * FROM m_vn_log"); }), StartsWith("ORA-00942"));
}

}  // namespace
}  // namespace veltrin::db
