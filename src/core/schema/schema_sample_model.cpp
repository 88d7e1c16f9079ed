/*
 * Builds a fixed example data model as one JSON object with sequences, tables and views. Small
 * helpers shape the columns, indexes and tables, so that the tables share one layout. The JSON
 * type keeps insertion order, so the tables and views come out in the order they are written here.
 */
#include "core/schema/schema_sample_model.h"

#include <string>

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// A column; an empty default means none. Defaults are SQL text.
Json column(const char* name, const char* type, bool nullable, std::string value = "") {
  Json definition = {{"name", name}, {"type", type}, {"nullable", nullable}};
  // Without a default the key is left out, not stored as empty text. Text defaults carry their own
  // SQL quotes, as in "'pending'", while SYSTIMESTAMP stands bare as an expression.
  if (!value.empty()) definition["default"] = value;
  return definition;
}

Json index(const char* name, const char* column_name) {
  // The braces around `column_name` make a one-element array, so "columns" is a list even for a
  // single column.
  return {{"name", name}, {"columns", {column_name}}, {"unique", false}};
}

// The primary key is fixed to "id", so each column list passed in must define that column.
// Json::array() is spelled out because an empty initializer list would not give an empty array.
Json table(Json columns, Json indexes) {
  return {{"columns", std::move(columns)},
          {"primary_key", {"id"}},
          {"indexes", std::move(indexes)},
          {"constraints", Json::array()}};
}

}  // namespace

Json schema_sample_model() {
  Json tables;
  tables["price_export_log"] =
      table({column("id", "NUMBER", false), column("date_processed", "DATE", false),
             column("status", "VARCHAR2(20)", false, "'pending'"),
             column("json_data", "CLOB", true), column("error_message", "VARCHAR2(500)", true),
             column("created_at", "TIMESTAMP", false, "SYSTIMESTAMP")},
            {index("idx_price_export_date", "date_processed"),
             index("idx_price_export_status", "status")});
  tables["export_mailer_log"] = table(
      {column("id", "NUMBER", false), column("hotel_key", "VARCHAR2(50)", false),
       column("export_type", "VARCHAR2(20)", false), column("file_path", "VARCHAR2(500)", true),
       column("file_size", "NUMBER", true), column("status", "VARCHAR2(20)", false, "'pending'"),
       column("email_sent", "CHAR(1)", false, "'N'"),
       column("created_at", "TIMESTAMP", false, "SYSTIMESTAMP")},
      {index("idx_export_mailer_hotel", "hotel_key"), index("idx_export_mailer_status", "status")});
  // `started_at` and `completed_at` are nullable and have no default, so a row can be inserted
  // before either time is known.
  tables["task_queue"] =
      table({column("id", "NUMBER", false), column("task_type", "VARCHAR2(50)", false),
             column("status", "VARCHAR2(20)", false, "'queued'"),
             column("priority", "NUMBER", false, "1"), column("parameters", "CLOB", true),
             column("result", "CLOB", true), column("error_message", "VARCHAR2(1000)", true),
             column("created_at", "TIMESTAMP", false, "SYSTIMESTAMP"),
             column("started_at", "TIMESTAMP", true), column("completed_at", "TIMESTAMP", true)},
            {index("idx_task_queue_status", "status"), index("idx_task_queue_type", "task_type"),
             index("idx_task_queue_priority", "priority")});
  tables["ip_access_log"] = table(
      {column("id", "NUMBER", false), column("ip_address", "VARCHAR2(45)", false),
       column("request_type", "VARCHAR2(50)", false),
       column("status", "VARCHAR2(20)", false, "'allowed'"),
       column("user_agent", "VARCHAR2(500)", true), column("request_count", "NUMBER", false, "1"),
       column("first_seen", "TIMESTAMP", false, "SYSTIMESTAMP"),
       column("last_seen", "TIMESTAMP", false, "SYSTIMESTAMP")},
      {index("idx_ip_access_ip", "ip_address"), index("idx_ip_access_status", "status")});

  Json views;
  views["active_tasks"] = "SELECT * FROM task_queue WHERE status IN ('queued', 'running')";
  views["failed_exports"] =
      "SELECT * FROM price_export_log WHERE status = 'failed' ORDER BY created_at DESC";
  // In Oracle date arithmetic 1 is one day: at noon on Tuesday the view reaches back to noon on
  // Monday.
  views["recent_ip_activity"] =
      "SELECT * FROM ip_access_log WHERE last_seen >= SYSDATE - 1 ORDER BY last_seen DESC";

  return {{"sequences", {"price_export_seq", "export_mailer_seq", "task_queue_seq"}},
          {"tables", std::move(tables)},
          {"views", std::move(views)}};
}

}  // namespace veltrin
