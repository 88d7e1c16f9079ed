// The database side of the schema manager: running a script's objects in
// order and checking which of them the schema holds.

#include "core/schema/database_schema.h"

#include <fmt/format.h>

#include <map>
#include <stdexcept>

#include "util/upper_case.h"

namespace veltrin {
namespace {

// USER limits the rows to the connected user's own objects. The type list leaves out indexes and
// constraints just as is_validated_kind does; a kind checked there but absent here would be
// reported missing every time.
constexpr const char* kSchemaObjectsQuery =
    "SELECT object_type, object_name FROM all_objects WHERE owner = USER AND object_type IN "
    "('TABLE','VIEW','SEQUENCE','FUNCTION','PROCEDURE','TRIGGER') ORDER BY object_type, "
    "object_name";

// Constraints come from ALTER TABLE statements and carry names made up by the parser, such as
// alter_ORDERS_42, which could not be found in ALL_OBJECTS.
bool is_validated_kind(SQLObjectType type) {
  return type != SQLObjectType::CONSTRAINT && type != SQLObjectType::INDEX;
}

// A value holding anything but a string raises, so an odd row stops the check instead of passing
// as an empty name.
std::string text_of(const db::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  throw std::runtime_error("ALL_OBJECTS gave a type or name that is not text");
}

}  // namespace

DatabaseSchemaManager::DatabaseSchemaManager(std::optional<std::string> sql_file_path,
                                             OracleEnvironment oracle, ComponentLogger logger)
    : sql_file_path_(std::move(sql_file_path)),
      oracle_(std::move(oracle)),
      logger_(std::move(logger)) {}

DatabaseSchemaManager::~DatabaseSchemaManager() = default;

// Replaces the wrapper of an earlier call. Exceptions become a logged Failure, while a Failure
// returned by the wrapper's own connect is passed on unchanged. The wrapper is kept even then,
// which is why connected_wrapper also asks is_connected.
Result<void> DatabaseSchemaManager::connect() {
  try {
    oracle_wrapper_ = create_oracle_wrapper(oracle_);
    return oracle_wrapper_->connect();
  } catch (const std::exception& error) {
    std::string line = fmt::format("Failed to connect to database: {}", error.what());
    logger_.error(line);
    return Failure{FailureKind::internal, line};
  }
}

void DatabaseSchemaManager::disconnect() {
  // Lets disconnect be called without a connect before it, or twice in a row.
  if (!oracle_wrapper_) return;
  oracle_wrapper_->disconnect();
  oracle_wrapper_.reset();
}

// The gate for work on the database: it raises before the first connect, after a disconnect and
// after a connect that failed.
OracleWrapper& DatabaseSchemaManager::connected_wrapper() {
  if (!oracle_wrapper_ || !oracle_wrapper_->is_connected())
    throw std::runtime_error("Database connection not established");
  return *oracle_wrapper_;
}

void DatabaseSchemaManager::execute_object(OracleSession& session, const SQLObject& object) {
  db::Connection* connection = session.connection();
  if (connection == nullptr) throw std::runtime_error("Database connection not established");
  std::unique_ptr<db::Cursor> cursor = connection->cursor();
  cursor->execute(object.sql_content);
  // Committing here makes each object stand by itself, so a later failure does not undo it. When
  // execute raises, this line is skipped and the unique_ptr releases the cursor.
  connection->commit();
  cursor->close();
}

nlohmann::ordered_json DatabaseSchemaManager::execute_schema(const DependencyGraph* graph) {
  // Checked before the script is read, so a missing connection is reported ahead of any error in
  // the file.
  OracleWrapper& wrapper = connected_wrapper();
  // Owns the graph read here; it must live as long as the function, because `graph` and the object
  // references in the loop point into it.
  std::optional<DependencyGraph> parsed;
  if (graph == nullptr) graph = &parsed.emplace(parse_sql_file());
  const std::vector<std::string> order = graph->get_execution_order();

  logger_.info(fmt::format("Starting schema execution with {} objects", order.size()));
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  nlohmann::ordered_json executed = nlohmann::ordered_json::array();
  OracleSession session = wrapper.session();
  for (const std::string& name : order) {
    const SQLObject& object = graph->object(name);
    const char* type = sql_object_type_text(object.object_type);
    logger_.info(fmt::format("Executing {}: {}", type, name));
    // The try is inside the loop, so one failing object ends up in `errors` and the next name is
    // still run.
    try {
      execute_object(session, object);
      executed.push_back({{"name", name},
                          {"type", type},
                          {"status", "success"},
                          {"line_number", object.line_number}});
      logger_.info(fmt::format("Successfully executed {}", name));
    } catch (const std::exception& error) {
      logger_.error(fmt::format("Failed to execute {}: {}", name, error.what()));
      errors.push_back({{"object", name},
                        {"type", type},
                        {"error", error.what()},
                        {"line_number", object.line_number}});
    }
  }
  logger_.info(fmt::format("Schema execution completed. Success: {}, Failed: {}", executed.size(),
                           errors.size()));
  // Initialisers in braces are evaluated from left to right, so both sizes are taken before the
  // arrays are moved. Ten objects of which three raise give total_objects 10, successful 7 and
  // failed 3.
  return {{"total_objects", order.size()},
          {"successful", executed.size()},
          {"failed", errors.size()},
          {"errors", std::move(errors)},
          {"executed_objects", std::move(executed)}};
}

// Type and name of every object of the connected user; raises when the
// rows stop coming before the end, so that unread rows are never taken for
// missing objects.
std::vector<std::pair<std::string, std::string>> DatabaseSchemaManager::read_schema_objects() {
  std::vector<std::pair<std::string, std::string>> objects;
  // Uses the wrapper without a check, so the caller must have made sure of the connection;
  // validate_schema does that first.
  QueryStream stream = oracle_wrapper_->stream_query(kSchemaObjectsQuery);
  while (const Batch* batch = stream.next()) {
    for (const db::Row& row : *batch) {
      if (row.size() < 2) throw std::runtime_error("ALL_OBJECTS gave a row without two columns");
      objects.emplace_back(text_of(row[0]), text_of(row[1]));
    }
  }
  // The loop ends on a null batch, which alone does not tell the end of the rows from a failure,
  // so the outcome has to be asked for.
  if (Result<void> end = stream.outcome(); !end)
    throw std::runtime_error(
        "the list of schema objects from ALL_OBJECTS could not be read to its end: " +
        end.reason());
  return objects;
}

nlohmann::ordered_json DatabaseSchemaManager::validate_schema() {
  // Called for its check alone, and outside the try, so that a missing connection is raised and
  // not turned into an issue.
  connected_wrapper();
  nlohmann::ordered_json result = {{"valid", false},
                                   {"missing_objects", nlohmann::ordered_json::array()},
                                   {"extra_objects", nlohmann::ordered_json::array()},
                                   {"issues", nlohmann::ordered_json::array()}};
  try {
    std::map<std::string, std::set<std::string>> present;  // by type
    for (auto& [type, name] : read_schema_objects()) present[type].insert(std::move(name));

    DependencyGraph graph = parse_sql_file();
    // The map below would give the kinds alphabetically; this list keeps the order in which the
    // graph's names bring them up.
    std::vector<std::string> kinds;  // in order of first occurrence
    std::map<std::string, std::vector<std::string>> expected;
    for (const std::string& name : graph.names()) {
      const SQLObject& object = graph.object(name);
      if (!is_validated_kind(object.object_type)) continue;
      // ALL_OBJECTS gives types in upper case, and the parser takes names from upper-cased text,
      // so both sides can be compared exactly.
      std::string kind = text::to_upper(sql_object_type_text(object.object_type));
      if (!expected.contains(kind)) kinds.push_back(kind);
      expected[kind].push_back(name);
    }
    for (const std::string& kind : kinds) {
      for (const std::string& name : expected[kind]) {
        // For a kind the schema has no objects of, present[kind] makes an empty set and every
        // expected name counts as missing: a script's table ORDERS then gives "TABLE.ORDERS".
        if (!present[kind].contains(name)) result["missing_objects"].push_back(kind + "." + name);
      }
    }
    // Nothing expected means nothing missing, so a script without objects of a validated kind is
    // valid.
    result["valid"] = result["missing_objects"].empty();
  } catch (const std::exception& error) {
    result["valid"] = false;
    result["issues"].push_back(fmt::format("Validation error: {}", error.what()));
    logger_.error(fmt::format("Schema validation failed: {}", error.what()));
  }
  return result;
}

nlohmann::ordered_json execute_sql_schema(std::optional<std::string> sql_file_path,
                                          OracleEnvironment oracle) {
  DatabaseSchemaManager manager(std::move(sql_file_path), std::move(oracle));
  // Declared after the manager and so destroyed before it, which lets the scope disconnect a
  // manager that still exists.
  SchemaManagerScope scope(manager);
  // Read ahead of execute_schema, so an error in the script is raised before a missing connection
  // is noticed.
  DependencyGraph graph = manager.parse_sql_file();
  return manager.execute_schema(&graph);
}

nlohmann::ordered_json validate_database_schema(std::optional<std::string> sql_file_path,
                                                OracleEnvironment oracle) {
  DatabaseSchemaManager manager(std::move(sql_file_path), std::move(oracle));
  // The scope ignores a failed connect; validate_schema then raises for want of a connection.
  SchemaManagerScope scope(manager);
  return manager.validate_schema();
}

}  // namespace veltrin
