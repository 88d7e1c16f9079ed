// Running and validating scripts against the PMS sandbox, directly and as a
// task on the queue.

#include "core/schema/database_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "core/db/open_connection.h"
#include "core/schema/database_init_task.h"
#include "core/settings/config.h"
#include "core/tasks/task_queue.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The settings file and run_sql both use this string, so statements run directly land in the same
// pms.db that the schema manager works on. Its password part is also what the queue test searches
// the log for.
const std::string kConnectString = "pms/s3cret@sandbox:pms.db";
const std::string kAlreadyUsed = "ORA-00955: name is already used by an existing object";

// A sandbox cursor whose ALL_OBJECTS query breaks off after `rows` rows.
class BreakingCursor : public db::Cursor {
 public:
  BreakingCursor(std::unique_ptr<db::Cursor> inner, std::size_t rows)
      : inner_(std::move(inner)), rows_(rows) {}
  void execute(const std::string& sql, const db::Params& params) override {
    // Decided anew for each statement, so other queries on the same cursor stream through
    // unbroken. The search is case-sensitive: the query must spell the view in lower case to be
    // broken off.
    breaks_ = sql.find("all_objects") != std::string::npos;
    // Callers set the batch size on this wrapper. Without handing it on, fetches passed straight
    // through would run with the inner cursor's own size.
    inner_->set_arraysize(arraysize());
    inner_->execute(sql, params);
  }
  void execute_many(const std::string& sql, const std::vector<db::Params>& rows) override {
    inner_->execute_many(sql, rows);
  }
  void execute_read_only(const std::string& sql) override { inner_->execute_read_only(sql); }
  std::optional<db::Row> fetchone() override { return inner_->fetchone(); }
  // Hands out at most rows_ rows in batches and throws on the call after the last of them. With
  // rows_ = 5 and a batch size of 2 the calls yield 2, 2 and 1 rows, and the fourth throws; with a
  // batch size of 100 the second call already throws.
  bool fetch_into(std::vector<db::Row>& rows) override {
    if (!breaks_) return inner_->fetch_into(rows);
    rows.clear();
    // Checked before any fetching, so rows read earlier have reached the caller as a good batch
    // before the error comes. With rows_ = 0 the very first call throws.
    if (delivered_ >= rows_)
      throw db::DatabaseError("ORA-03113: end-of-file on communication channel");
    while (rows.size() < arraysize() && delivered_ < rows_) {
      std::optional<db::Row> row = inner_->fetchone();
      // A query with fewer than rows_ rows ends normally: the rest is returned, and the next call
      // gives an empty batch and false, without an error.
      if (!row) break;
      rows.push_back(std::move(*row));
      ++delivered_;
    }
    return !rows.empty();
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<db::Cursor> inner_;
  std::size_t rows_;
  // Counts over the cursor's whole life; execute does not reset it, so a second broken query on
  // the same cursor goes on from the old count.
  std::size_t delivered_ = 0;
  bool breaks_ = false;
};

// Wraps each cursor it hands out in a BreakingCursor with a count of its own and passes everything
// else on. It owns the real connection and takes the place of it through OracleEnvironment's open
// hook.
class BreakingConnection : public db::Connection {
 public:
  BreakingConnection(std::unique_ptr<db::Connection> inner, std::size_t rows)
      : inner_(std::move(inner)), rows_(rows) {}
  std::unique_ptr<db::Cursor> cursor() override {
    return std::make_unique<BreakingCursor>(inner_->cursor(), rows_);
  }
  void commit() override { inner_->commit(); }
  void rollback() override { inner_->rollback(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<db::Connection> inner_;
  std::size_t rows_;
};

// Gives each test its own folder, log and settings, and short ways to run or validate a script
// with a fresh manager. The database lives in pms.db under that folder, so what one call installs
// is still there for the next call in the same test.
class DatabaseSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { use_connect_string(kConnectString); }

  // Writes settings.ini anew and puts a new Config in place of the old one. Environments made
  // earlier keep the Config they were given, so call this before environment(), manager() or
  // task().
  void use_connect_string(const std::string& connect_string) {
    test::write_file("settings.ini", "[settings]\noracleconnectstring = " + connect_string +
                                         "\nnls_lang = AMERICAN_AMERICA.AL32UTF8\n");
    settings = std::make_shared<Config>("settings.ini");
  }

  // Leaves open as OracleEnvironment sets it up; a test that needs another kind of connection
  // replaces it in the returned copy before making a manager.
  OracleEnvironment environment() {
    OracleEnvironment oracle;
    oracle.settings = settings;
    oracle.logger = log.logger("ORACLE");
    return oracle;
  }

  // Without a path the manager works on the embedded schema; with one it reads that script,
  // relative to the test's folder.
  DatabaseSchemaManager manager(std::optional<std::string> path = std::nullopt) {
    return DatabaseSchemaManager(std::move(path), environment(), log.logger("VELTRIN"));
  }

  // Makes a new manager for each run. The scope is declared after the manager and so ends before
  // it, while the manager is still alive; nothing else here connects it, and execute_schema throws
  // without a connection.
  nlohmann::ordered_json execute(std::optional<std::string> path = std::nullopt) {
    DatabaseSchemaManager schema = manager(std::move(path));
    SchemaManagerScope scope(schema);
    return schema.execute_schema();
  }

  nlohmann::ordered_json validate(std::optional<std::string> path = std::nullopt) {
    DatabaseSchemaManager schema = manager(std::move(path));
    SchemaManagerScope scope(schema);
    return schema.validate_schema();
  }

  DatabaseInitializationTask task(std::optional<std::string> path, bool validate_only) {
    return DatabaseInitializationTask(std::move(path), validate_only, environment(),
                                      log.logger("VELTRIN"));
  }

  // Goes past the schema manager, to change the database behind its back. It uses kConnectString
  // and not the current settings, and the temporary connection lasts until the statement has run.
  // No commit follows.
  void run_sql(const std::string& sql) {
    db::open_connection(kConnectString)->cursor()->execute(sql);
  }

  // Collects one text field from each entry, in order, so a whole list can be compared at once.
  // The key must be present in each entry, since operator[] on a const JSON value cannot add it.
  static std::vector<std::string> names(const nlohmann::ordered_json& entries, const char* key) {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry[key].get<std::string>());
    return result;
  }

  // Declared first, so the folder exists before the other members are made and is removed after
  // they are gone.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> settings;
};

// Runs the embedded schema three times on one database. The first run creates all 17 objects; on
// the second, the sequence, the table and its primary key already exist and fail, while the other
// 14 can be replaced, hence 17 - 3 = 14 successes.
TEST_F(DatabaseSchemaTest, TheEmbeddedSchemaInstallsOnceAndThenFailsForItsFixedNames) {
  nlohmann::ordered_json first = execute();
  EXPECT_EQ(first["total_objects"], 17);
  EXPECT_EQ(first["successful"], 17);
  EXPECT_EQ(first["failed"], 0);
  EXPECT_THAT(first["errors"], IsEmpty());
  ASSERT_EQ(first["executed_objects"].size(), 17u);
  // Only the beginning of this name is fixed here, so the full one is taken from the result. The
  // later comparisons with it also need the second and third runs to arrive at the same name.
  const std::string constraint = first["executed_objects"][15]["name"];
  EXPECT_THAT(constraint, ::testing::StartsWith("alter_M_VN_LOG_"));
  // Compares the whole entry, and with ordered_json that includes the order of the keys.
  EXPECT_EQ(first["executed_objects"][0],
            nlohmann::ordered_json::parse(
                R"({"name": "SEQ_M_VN_LOG", "type": "sequence", "status": "success",)"
                R"( "line_number": 1})"));
  EXPECT_EQ(first["executed_objects"][16]["name"], "M_GETROOMAVXMLBYDATE");
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Starting schema execution with 17 objects"));
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Executing view: M_AVL"));
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Successfully executed M_AVL"));
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Schema execution completed. Success: 17, Failed: 0"));

  nlohmann::ordered_json second = execute();
  EXPECT_EQ(second["successful"], 14);
  EXPECT_EQ(second["failed"], 3);
  EXPECT_THAT(names(second["errors"], "object"),
              ElementsAre("SEQ_M_VN_LOG", "M_VN_LOG", constraint));
  EXPECT_EQ(second["errors"][0]["error"], kAlreadyUsed);
  EXPECT_EQ(second["errors"][2]["error"], "ORA-02260: table can have only one primary key");
  EXPECT_EQ(second["errors"][2]["type"], "constraint");
  EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] Failed to execute M_VN_LOG: " + kAlreadyUsed));
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Schema execution completed. Success: 14, Failed: 3"));

  // The failed run changed nothing about the three clashes, so a third run through the task meets
  // the same ones. The task turns them into a false return and one message joined by semicolons
  // instead of throwing.
  DatabaseInitializationTask again = task(std::nullopt, false);
  EXPECT_FALSE(again.execute());
  EXPECT_EQ(again.error_message(),
            "Schema execution failed: 3/17 objects failed. Errors: SEQ_M_VN_LOG: " + kAlreadyUsed +
                "; M_VN_LOG: " + kAlreadyUsed + "; " + constraint +
                ": ORA-02260: table can have only one primary key");
  EXPECT_TRUE(
      log.contains("ERROR", "[VELTRIN] Database initialization failed: " + *again.error_message()));
}

TEST_F(DatabaseSchemaTest, TheTaskReportsSuccessAndValidationThroughTheQueue) {
  auto install = std::make_shared<DatabaseInitializationTask>(std::nullopt, false, environment(),
                                                              log.logger("VELTRIN"));
  auto check = std::make_shared<DatabaseInitializationTask>(std::nullopt, true, environment(),
                                                            log.logger("VELTRIN"));
  EXPECT_EQ(install->name(), "DatabaseInitialization");
  EXPECT_EQ(install->description(), "Database schema initialization from the embedded schema");
  TaskQueue queue(log.logger("QUEUE"));
  // The validation passes only if the install has finished before it, so the order of these two
  // calls matters.
  queue.enqueue(install);
  queue.enqueue(check);
  queue.start();
  ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(queue.stop().ok());

  EXPECT_EQ(install->status(), TaskStatus::COMPLETED) << install->error_message().value_or("");
  EXPECT_EQ(install->result(), "Schema execution completed successfully: 17/17 objects created");
  EXPECT_EQ(check->status(), TaskStatus::COMPLETED) << check->error_message().value_or("");
  EXPECT_EQ(check->result(), "Schema validation successful - all expected objects present");
  EXPECT_TRUE(log.contains("INFO",
                           "[VELTRIN] Starting database initialization task "
                           "(validate_only=False)"));
  EXPECT_TRUE(log.contains("INFO",
                           "[VELTRIN] Starting database initialization task "
                           "(validate_only=True)"));
  EXPECT_TRUE(log.contains(
      "INFO", "[VELTRIN] Database initialization completed successfully: 17 objects created"));
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Database schema validation completed successfully"));
  // Both tasks have connected by now, so a password written to the captured log on the way would
  // be found here.
  EXPECT_EQ(log.count_containing("s3cret"), 0);
}

TEST_F(DatabaseSchemaTest, ValidationNamesWhatIsMissing) {
  execute();
  EXPECT_EQ(validate(), nlohmann::ordered_json::parse(
                            R"({"valid": true, "missing_objects": [], "extra_objects": [],)"
                            R"( "issues": []})"));

  // Dropped function first, view second, yet the view is expected first below: the list follows
  // the script and not the order of the drops. Names come back in upper case with their kind in
  // front.
  run_sql("DROP FUNCTION m_getrate");
  run_sql("DROP VIEW m_avl");
  nlohmann::ordered_json result = validate();
  EXPECT_EQ(result["valid"], false);
  EXPECT_THAT(result["missing_objects"], ElementsAre("VIEW.M_AVL", "FUNCTION.M_GETRATE"))
      << "kinds in the order they first occur in the script";
  // Missing objects are a finding of a validation that worked; issues is kept for one that could
  // not be carried out.
  EXPECT_THAT(result["issues"], IsEmpty());

  DatabaseInitializationTask check = task(std::nullopt, true);
  EXPECT_FALSE(check.execute());
  EXPECT_EQ(check.error_message(),
            "Schema validation failed - missing objects: VIEW.M_AVL, FUNCTION.M_GETRATE");
  EXPECT_TRUE(log.contains("ERROR",
                           "[VELTRIN] Schema validation failed: Schema validation "
                           "failed - missing objects: VIEW.M_AVL, FUNCTION.M_GETRATE"));
}

TEST_F(DatabaseSchemaTest, ValidationFailuresBecomeIssues) {
  // Validation does not throw for an unreadable script. It answers invalid with an issue and
  // leaves missing_objects empty, because without the script nothing can be said to be missing.
  nlohmann::ordered_json missing = validate("nope.sql");
  EXPECT_EQ(missing["valid"], false);
  EXPECT_THAT(missing["missing_objects"], IsEmpty());
  EXPECT_THAT(missing["issues"], ElementsAre("Validation error: SQL file not found: nope.sql"));
  EXPECT_TRUE(
      log.contains("ERROR", "[VELTRIN] Schema validation failed: SQL file not found: nope.sql"));
}

TEST_F(DatabaseSchemaTest, ARowStreamThatBreaksOffReportsNoMissingObjects) {
  // Everything is installed first, so any object reported missing below could only come from
  // taking the broken list for a complete one.
  execute();
  OracleEnvironment breaking = environment();
  // Opens the real sandbox and lets the object list break after 5 rows, well short of what the
  // embedded schema creates.
  breaking.open = [](const std::string& connect_string) -> std::unique_ptr<db::Connection> {
    return std::make_unique<BreakingConnection>(db::open_connection(connect_string), 5);
  };
  DatabaseSchemaManager schema(std::nullopt, breaking, log.logger("VELTRIN"));
  SchemaManagerScope scope(schema);
  nlohmann::ordered_json result = schema.validate_schema();
  EXPECT_EQ(result["valid"], false);
  EXPECT_THAT(result["missing_objects"], IsEmpty());
  ASSERT_EQ(result["issues"].size(), 1u);
  EXPECT_THAT(result["issues"][0].get<std::string>(),
              HasSubstr("Validation error: the list of schema objects"));
  EXPECT_TRUE(log.contains_prefix("ERROR", "[ORACLE] Oracle stream query failed: ORA-03113"));
}

TEST_F(DatabaseSchemaTest, WithoutAConnectionNothingRuns) {
  // The folder in this path does not exist, so the database file cannot be opened. It has to be
  // set before manager() copies the settings into its environment.
  use_connect_string("pms/s3cret@sandbox:no/such/folder/pms.db");
  DatabaseSchemaManager schema = manager();
  // A failed connect is reported by the return value; the exception comes later, from the
  // operations that need the connection.
  EXPECT_FALSE(schema.connect());
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have two different
  // types, which a braced list could not hold together.
  for (auto operation : {+[](DatabaseSchemaManager& m) { m.execute_schema(); },
                         +[](DatabaseSchemaManager& m) { m.validate_schema(); }}) {
    try {
      operation(schema);
      ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Database connection not established");
    }
  }

  DatabaseInitializationTask install = task(std::nullopt, false);
  EXPECT_FALSE(install.execute());
  EXPECT_EQ(install.error_message(),
            "Exception in database initialization task: Database connection not established");
  EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] " + *install.error_message()));
  // The exception's type and text follow the message as an extra line of the same record. This
  // reads the last record, so the task must log nothing after its error.
  EXPECT_EQ(
      log.records().back().following,
      std::vector<std::string>{"Error: std::runtime_error: Database connection not established"});
}

TEST_F(DatabaseSchemaTest, ACycleStopsTheRunBeforeAnyStatement) {
  // Views a and b need each other. The table free_standing needs nothing, so it would exist
  // afterwards if statements ran before the whole order was known; the validation below expects
  // all 4 objects to be missing.
  test::write_file("cycle.sql",
                   "CREATE TABLE free_standing (id NUMBER);\n"
                   "CREATE OR REPLACE VIEW a AS SELECT * FROM b;\n"
                   "CREATE OR REPLACE VIEW b AS SELECT * FROM a;\n"
                   "CREATE TABLE self_ref (id NUMBER, parent NUMBER REFERENCES self_ref(id));\n");
  DatabaseInitializationTask install = task("cycle.sql", false);
  EXPECT_FALSE(install.execute());
  EXPECT_EQ(install.error_message(),
            "Exception in database initialization task: Circular dependency detected in SQL "
            "objects");
  EXPECT_FALSE(log.contains_prefix("INFO", "[VELTRIN] Executing"));
  EXPECT_EQ(validate("cycle.sql")["missing_objects"].size(), 4u) << "nothing was created";
}

TEST_F(DatabaseSchemaTest, SevenFailuresListFiveAndCountTheRest) {
  std::string script;
  for (int i = 1; i <= 7; ++i) script += "CREATE TABLE t" + std::to_string(i) + " (id NUMBER);\n";
  script += "CREATE OR REPLACE VIEW fine AS SELECT 1 x FROM dual;\n";
  test::write_file("tables.sql", script);
  // Creates all 8 objects, so that the queued run fails on the 7 tables, while the view is simply
  // replaced: 7/8.
  execute("tables.sql");

  auto install = std::make_shared<DatabaseInitializationTask>("tables.sql", false, environment(),
                                                              log.logger("VELTRIN"));
  TaskQueue queue(log.logger("QUEUE"));
  queue.enqueue(install);
  queue.start();
  ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(queue.stop().ok());

  EXPECT_EQ(install->status(), TaskStatus::FAILED);
  // Five errors are written out and the rest counted: 7 - 5 = 2.
  EXPECT_EQ(install->to_dict()["error_message"],
            "Schema execution failed: 7/8 objects failed. Errors: T1: " + kAlreadyUsed +
                "; T2: " + kAlreadyUsed + "; T3: " + kAlreadyUsed + "; T4: " + kAlreadyUsed +
                "; T5: " + kAlreadyUsed + " ... and 2 more errors");
}

TEST_F(DatabaseSchemaTest, TheModuleCallsUseTheSettingsTheyAreGiven) {
  nlohmann::ordered_json installed = execute_sql_schema(std::nullopt, environment());
  EXPECT_EQ(installed["successful"], 17);
  EXPECT_EQ(validate_database_schema(std::nullopt, environment())["valid"], true);
  try {
    // No such file exists in the test's folder. Running it throws, while the validation below
    // turns the same error into an issue; neither falls back to the embedded schema.
    execute_sql_schema(kDefaultSchemaFile, environment());
    ADD_FAILURE() << "a script was read";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "SQL file not found: docs/veltrin.sql");
  }
  EXPECT_EQ(validate_database_schema(kDefaultSchemaFile, environment())["issues"],
            nlohmann::ordered_json::parse(
                R"(["Validation error: SQL file not found: docs/veltrin.sql"])"));

  // Called without arguments this chooses the script file, unlike a task made with nullopt, which
  // takes the embedded schema. The tasks are only made here and never run.
  std::shared_ptr<DatabaseInitializationTask> made = create_database_init_task();
  EXPECT_EQ(made->name(), "DatabaseInitialization");
  EXPECT_EQ(made->description(), "Database schema initialization from docs/veltrin.sql");
  EXPECT_EQ(create_database_init_task("mine.sql", true)->description(),
            "Database schema initialization from mine.sql");
}

}  // namespace
}  // namespace veltrin
