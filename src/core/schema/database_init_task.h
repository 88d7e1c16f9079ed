#pragma once

// The schema job of the task queue: install a script's objects, or only check
// that the schema holds them.

#include <memory>
#include <optional>
#include <string>

#include "core/schema/database_schema.h"
#include "core/tasks/task.h"

namespace veltrin {

class DatabaseInitializationTask : public Task {
 public:
  // Without a path the job works on the embedded schema.
  explicit DatabaseInitializationTask(std::optional<std::string> sql_file_path = kDefaultSchemaFile,
                                      bool validate_only = false, OracleEnvironment oracle = {},
                                      ComponentLogger logger = ComponentLogger("VELTRIN"));

  // Makes its own manager and connection, released at the end in every case.
  // True with a result text; false with an error message (never raises).
  Result<void> execute() override;

 private:
  Result<void> run_validation(DatabaseSchemaManager& manager);
  Result<void> run_execution(DatabaseSchemaManager& manager);

  std::optional<std::string> sql_file_path_;
  bool validate_only_;
  OracleEnvironment oracle_;
  ComponentLogger logger_;
};

// `oracle` left empty has no settings to connect with: the task then fails, saying so.
std::shared_ptr<DatabaseInitializationTask> create_database_init_task(
    std::optional<std::string> sql_file_path = kDefaultSchemaFile, bool validate_only = false,
    OracleEnvironment oracle = {});

}  // namespace veltrin
