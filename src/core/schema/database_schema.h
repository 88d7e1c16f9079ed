#pragma once

// Installing database objects from an Oracle SQL script (the embedded schema
// or a file): reading the script into objects, running them in dependency
// order, checking which of them the schema holds, and writing DDL from a
// table description. Logs under [VELTRIN]. A manager serves one job on one
// thread.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/oracle.h"
#include "core/log/logger.h"
#include "core/schema/dependency_graph.h"
#include "core/schema/sql_object.h"

namespace veltrin {

inline constexpr const char* kDefaultSchemaFile = "docs/veltrin.sql";

class DatabaseSchemaManager {
 public:
  // Without a path the manager works on the embedded schema.
  explicit DatabaseSchemaManager(std::optional<std::string> sql_file_path = std::nullopt,
                                 OracleEnvironment oracle = {},
                                 ComponentLogger logger = ComponentLogger("VELTRIN"));
  ~DatabaseSchemaManager();
  DatabaseSchemaManager(const DatabaseSchemaManager&) = delete;
  DatabaseSchemaManager& operator=(const DatabaseSchemaManager&) = delete;

  // --- Reading -------------------------------------------------------------

  // The script's recognised objects, in script order. Raises std::runtime_error
  // ("SQL file not found: {path}", an unreadable file, text that is not UTF-8),
  // after logging "Error parsing SQL file: {error}".
  DependencyGraph parse_sql_file() const;

  // The statements of `text`, in order, each with the line it starts at.
  static std::vector<std::pair<std::string, int>> _split_sql_statements(const std::string& text);
  // The object a trimmed statement creates, or nothing when it creates none
  // that is recognised.
  static std::optional<SQLObject> _parse_sql_statement(const std::string& statement,
                                                       int line_number);
  // The upper-case words after REFERENCES, FROM, JOIN, INTO, UPDATE and DELETE FROM.
  static std::set<std::string> _extract_dependencies(const std::string& statement);

  // --- Execution and validation -------------------------------------------

  // A new wrapper from the settings, connected; the failure with the
  // database's message when it could not be (logged).
  Result<void> connect();
  // Disconnects and drops the wrapper, if there is one.
  void disconnect();

  // Runs every object of `graph` (or of the manager's script, read first) in
  // execution order, each committed on its own; a failing statement is
  // counted and listed and the run goes on. Returns total_objects,
  // successful, failed, errors, executed_objects. Raises "Database connection
  // not established" without a connected wrapper; reading and ordering
  // errors are raised before any statement runs.
  nlohmann::ordered_json execute_schema(const DependencyGraph* graph = nullptr);

  // Which of the script's objects the connected user's schema lacks: valid,
  // missing_objects (KIND.NAME), extra_objects (always empty), issues.
  // Raises "Database connection not established" without a connected
  // wrapper; every other failure gives valid false and one issue.
  nlohmann::ordered_json validate_schema();

  // --- DDL from a data model -----------------------------------------------

  // The script for `data_model` (sequences, tables, views). Never raises: a
  // model it cannot read gives the one line "-- {error message}".
  std::string generate_schema_from_model(const nlohmann::ordered_json& data_model) const;
  std::vector<std::string> _generate_table_sql(const std::string& table_name,
                                               const nlohmann::ordered_json& table_def) const;
  // Nothing, after a warning, when the definition has no columns.
  std::optional<std::string> _generate_index_sql(const std::string& table_name,
                                                 const nlohmann::ordered_json& index_def) const;

 private:
  std::string read_script() const;
  OracleWrapper& connected_wrapper();
  void execute_object(OracleSession& session, const SQLObject& object);
  std::vector<std::pair<std::string, std::string>> read_schema_objects();

  std::optional<std::string> sql_file_path_;
  OracleEnvironment oracle_;
  ComponentLogger logger_;
  std::unique_ptr<OracleWrapper> oracle_wrapper_;
};

// Connects the manager on entry (whatever the outcome) and disconnects it on
// exit, also when the scope is left by an error.
class SchemaManagerScope {
 public:
  // A use without a connection fails on its own with the cause.
  explicit SchemaManagerScope(DatabaseSchemaManager& manager) : manager_(manager) {
    (void)manager_.connect();
  }
  ~SchemaManagerScope() { manager_.disconnect(); }
  SchemaManagerScope(const SchemaManagerScope&) = delete;
  SchemaManagerScope& operator=(const SchemaManagerScope&) = delete;

 private:
  DatabaseSchemaManager& manager_;
};

// Within a manager scope: execute_schema of the script at `sql_file_path`
// (nothing: the embedded schema). Raises as execute_schema does.
nlohmann::ordered_json execute_sql_schema(
    std::optional<std::string> sql_file_path = kDefaultSchemaFile, OracleEnvironment oracle = {});

// Within a manager scope: validate_schema of that script.
nlohmann::ordered_json validate_database_schema(
    std::optional<std::string> sql_file_path = kDefaultSchemaFile, OracleEnvironment oracle = {});

}  // namespace veltrin
