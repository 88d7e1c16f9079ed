/*
 * Carries out a schema job as a queue task and turns what the schema manager reports into the
 * task's result text, error message and figures. execute() owns the order of steps: it builds a
 * manager, connects, hands it to run_validation or run_execution, and disconnects last. Those two
 * read the manager's JSON report and translate it into a Result, and an exception from either is
 * turned into a Failure in execute(). The database work itself is all done by the manager.
 */
#include "core/schema/database_init_task.h"

#include <fmt/format.h>

#include <stdexcept>

namespace veltrin {
namespace {

constexpr std::size_t kListedErrors = 5;

std::string describe(const std::optional<std::string>& sql_file_path) {
  return fmt::format("Database schema initialization from {}",
                     sql_file_path ? *sql_file_path : "the embedded schema");
}

// Each element has to be a string, since get raises on any other type. An empty list gives an
// empty text.
std::string joined(const nlohmann::ordered_json& texts, const char* separator) {
  std::string result;
  for (const auto& text : texts) {
    if (!result.empty()) result += separator;
    result += text.get<std::string>();
  }
  return result;
}

// The first five errors as "NAME: error", then how many more there were.
std::string error_details(const nlohmann::ordered_json& errors) {
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < errors.size() && i < kListedErrors; ++i) {
    // Indexing a const JSON object needs the key to exist, so every entry must carry "object" and
    // "error", as those built by execute_schema do.
    listed.push_back(fmt::format("{}: {}", errors[i]["object"].get<std::string>(),
                                 errors[i]["error"].get<std::string>()));
  }
  std::string details = joined(listed, "; ");
  // With 7 errors the first five are listed and " ... and 2 more errors" follows; with exactly 5
  // nothing is added.
  if (errors.size() > kListedErrors)
    details += fmt::format(" ... and {} more errors", errors.size() - kListedErrors);
  return details;
}

}  // namespace

// The base class is initialised before the members, so describe() reads the path before it is
// moved into sql_file_path_.
DatabaseInitializationTask::DatabaseInitializationTask(std::optional<std::string> sql_file_path,
                                                       bool validate_only, OracleEnvironment oracle,
                                                       ComponentLogger logger)
    : Task("DatabaseInitialization", describe(sql_file_path)),
      sql_file_path_(std::move(sql_file_path)),
      validate_only_(validate_only),
      oracle_(std::move(oracle)),
      logger_(std::move(logger)) {}

Result<void> DatabaseInitializationTask::execute() {
  logger_.info(fmt::format("Starting database initialization task (validate_only={})",
                           validate_only_ ? "True" : "False"));
  DatabaseSchemaManager manager(sql_file_path_, oracle_, logger_);
  Result<void> run;
  // Declared outside the try so that the handler can still tell a failed connection from a later
  // error.
  Result<void> connected;
  try {
    connected = manager.connect();
    // A failed connect is not tested here: the manager raises when it has no connected wrapper,
    // and the handler below joins that error with the reason kept in `connected`.
    run = validate_only_ ? run_validation(manager) : run_execution(manager);
  } catch (const std::exception& error) {
    std::string message =
        fmt::format("Exception in database initialization task: {}", error.what());
    set_error_message(message);
    logger_.error(message, error);
    // Without a connection the database's own words say why.
    run = connected ? Failure{FailureKind::internal, message}
                    : Failure{connected.kind(), message + ": " + connected.reason()};
  }
  // Cleanup has a try of its own, so an error while disconnecting is logged and leaves the outcome
  // in `run` as it was.
  try {
    manager.disconnect();
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error during schema manager cleanup: {}", error.what()));
  }
  return run;
}

Result<void> DatabaseInitializationTask::run_validation(DatabaseSchemaManager& manager) {
  nlohmann::ordered_json validation = manager.validate_schema();
  // Set before the branch, so the figure is there for a failed check as well as for a successful
  // one.
  set_figures({{"missing", validation["missing_objects"].size()}});
  if (validation["valid"].get<bool>()) {
    set_result("Schema validation successful - all expected objects present");
    logger_.info("Database schema validation completed successfully");
    return {};
  }
  std::string message = fmt::format("Schema validation failed - missing objects: {}",
                                    joined(validation["missing_objects"], ", "));
  set_error_message(message);
  logger_.error(fmt::format("Schema validation failed: {}", message));
  return Failure{FailureKind::refused, message};
}

Result<void> DatabaseInitializationTask::run_execution(DatabaseSchemaManager& manager) {
  nlohmann::ordered_json outcome = manager.execute_schema();
  auto successful = outcome["successful"].get<std::size_t>();
  auto failed = outcome["failed"].get<std::size_t>();
  auto total = outcome["total_objects"].get<std::size_t>();
  set_figures({{"objects", total}, {"executed", successful}, {"failed", failed}});
  // A script without recognised objects also ends here, as 0/0.
  if (failed == 0) {
    set_result(fmt::format("Schema execution completed successfully: {}/{} objects created",
                           successful, total));
    logger_.info(fmt::format("Database initialization completed successfully: {} objects created",
                             successful));
    return {};
  }
  // Two failures among nine objects read "2/9 objects failed", followed by both errors in the form
  // "NAME: error".
  std::string message = fmt::format("Schema execution failed: {}/{} objects failed. Errors: {}",
                                    failed, total, error_details(outcome["errors"]));
  set_error_message(message);
  logger_.error(fmt::format("Database initialization failed: {}", message));
  return Failure{FailureKind::refused, message};
}

std::shared_ptr<DatabaseInitializationTask> create_database_init_task(
    std::optional<std::string> sql_file_path, bool validate_only, OracleEnvironment oracle) {
  return std::make_shared<DatabaseInitializationTask>(std::move(sql_file_path), validate_only,
                                                      std::move(oracle));
}

}  // namespace veltrin
