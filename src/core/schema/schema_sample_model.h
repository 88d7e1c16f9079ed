#pragma once

// The data model the database schema tab turns into DDL as its example.

#include <nlohmann/json.hpp>

namespace veltrin {

// Three sequences; the tables price_export_log, export_mailer_log,
// task_queue and ip_access_log with their columns, primary keys and
// indexes; three views.
nlohmann::ordered_json schema_sample_model();

}  // namespace veltrin
