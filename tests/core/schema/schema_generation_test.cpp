// DDL text from a data model, the window's sample model included.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/schema/database_schema.h"
#include "core/schema/schema_sample_model.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

// Turns a model into text with a fixed time, so that whole scripts can be compared character by
// character, and keeps what was logged on the way.
class SchemaGenerationTest : public ::testing::Test {
 protected:
  // header() spells this same moment, so the two must change together. The one-digit hour, minute
  // and second show that the timestamp is padded with zeros.
  test::FixedLocalClock clock{2026, 12, 15, 9, 5, 7};

  std::string generate(const Json& model) { return schema.generate_schema_from_model(model); }

  static std::string header() {
    return "-- Generated SQL Schema from Data Model\n-- Generated on: 2026-12-15 09:05:07\n";
  }

  // Declared before the schema manager, whose initializer takes a logger from it; members are
  // built in this order and destroyed in the reverse one.
  test::LogCapture log;
  DatabaseSchemaManager schema{std::nullopt, OracleEnvironment{}, log.logger("VELTRIN")};
};

TEST_F(SchemaGenerationTest, TheSampleModelGivesNineteenStatementsWithSqlDefaults) {
  // The raw string starts with a line break right after its opening bracket. That break is the
  // empty line between the header and the first sequence.
  const std::string expected = header() + R"(
CREATE SEQUENCE price_export_seq;
CREATE SEQUENCE export_mailer_seq;
CREATE SEQUENCE task_queue_seq;

CREATE TABLE price_export_log (
  id NUMBER NOT NULL,
  date_processed DATE NOT NULL,
  status VARCHAR2(20) NOT NULL DEFAULT 'pending',
  json_data CLOB,
  error_message VARCHAR2(500),
  created_at TIMESTAMP NOT NULL DEFAULT SYSTIMESTAMP,
  CONSTRAINT pk_price_export_log PRIMARY KEY (id)
);

CREATE TABLE export_mailer_log (
  id NUMBER NOT NULL,
  hotel_key VARCHAR2(50) NOT NULL,
  export_type VARCHAR2(20) NOT NULL,
  file_path VARCHAR2(500),
  file_size NUMBER,
  status VARCHAR2(20) NOT NULL DEFAULT 'pending',
  email_sent CHAR(1) NOT NULL DEFAULT 'N',
  created_at TIMESTAMP NOT NULL DEFAULT SYSTIMESTAMP,
  CONSTRAINT pk_export_mailer_log PRIMARY KEY (id)
);

CREATE TABLE task_queue (
  id NUMBER NOT NULL,
  task_type VARCHAR2(50) NOT NULL,
  status VARCHAR2(20) NOT NULL DEFAULT 'queued',
  priority NUMBER NOT NULL DEFAULT 1,
  parameters CLOB,
  result CLOB,
  error_message VARCHAR2(1000),
  created_at TIMESTAMP NOT NULL DEFAULT SYSTIMESTAMP,
  started_at TIMESTAMP,
  completed_at TIMESTAMP,
  CONSTRAINT pk_task_queue PRIMARY KEY (id)
);

CREATE TABLE ip_access_log (
  id NUMBER NOT NULL,
  ip_address VARCHAR2(45) NOT NULL,
  request_type VARCHAR2(50) NOT NULL,
  status VARCHAR2(20) NOT NULL DEFAULT 'allowed',
  user_agent VARCHAR2(500),
  request_count NUMBER NOT NULL DEFAULT 1,
  first_seen TIMESTAMP NOT NULL DEFAULT SYSTIMESTAMP,
  last_seen TIMESTAMP NOT NULL DEFAULT SYSTIMESTAMP,
  CONSTRAINT pk_ip_access_log PRIMARY KEY (id)
);

CREATE OR REPLACE VIEW active_tasks AS
SELECT * FROM task_queue WHERE status IN ('queued', 'running');

CREATE OR REPLACE VIEW failed_exports AS
SELECT * FROM price_export_log WHERE status = 'failed' ORDER BY created_at DESC;

CREATE OR REPLACE VIEW recent_ip_activity AS
SELECT * FROM ip_access_log WHERE last_seen >= SYSDATE - 1 ORDER BY last_seen DESC;

CREATE INDEX idx_price_export_date ON price_export_log (date_processed);
CREATE INDEX idx_price_export_status ON price_export_log (status);
CREATE INDEX idx_export_mailer_hotel ON export_mailer_log (hotel_key);
CREATE INDEX idx_export_mailer_status ON export_mailer_log (status);
CREATE INDEX idx_task_queue_status ON task_queue (status);
CREATE INDEX idx_task_queue_type ON task_queue (task_type);
CREATE INDEX idx_task_queue_priority ON task_queue (priority);
CREATE INDEX idx_ip_access_ip ON ip_access_log (ip_address);
CREATE INDEX idx_ip_access_status ON ip_access_log (status);
)";
  // The text fixes the order of the groups too: 3 sequences, 4 tables, 3 views and 9 indexes make
  // the 19 statements of the log line.
  EXPECT_EQ(generate(schema_sample_model()), expected);
  // Comparing the whole list, not searching it, also proves that the sample model causes no
  // warning.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[VELTRIN] Generated SQL schema with 19 statements"});
}

TEST_F(SchemaGenerationTest, FollowsTheLayoutForSmallModels) {
  struct Case {
    const char* what;
    // The raw strings need the delimiter j because the JSON itself holds a bracket followed by a
    // quote, as in "parent(id)", which would end a plain raw string.
    std::string model;
    std::string body;  // after the header
  } cases[] = {
      {"an empty model", "{}", ""},
      {"an empty list of sequences still adds its empty line", R"j({"sequences": []})j", "\n"},
      {"nullable absent, false without default, empty default",
       R"j({"tables": {"t": {"columns": [{"name": "a", "type": "NUMBER"},
           {"name": "b", "type": "DATE", "nullable": false},
           {"name": "c", "type": "NUMBER", "nullable": true, "default": ""},
           {"name": "d", "type": "NUMBER", "default": 2.5}], "primary_key": []}}})j",
       "\nCREATE TABLE t (\n  a NUMBER,\n  b DATE NOT NULL,\n  c NUMBER,\n  d NUMBER DEFAULT 2.5\n"
       ");\n"},
      {"a table without columns and key", R"j({"tables": {"t": {}}})j",
       "\nCREATE TABLE t (\n\n);\n"},
      {"foreign keys in any case are written, checks are skipped",
       R"j({"tables": {"c": {"columns": [{"name": "p", "type": "NUMBER"}],
           "primary_key": ["p", "q"],
           "constraints": [{"name": "fk_c_p", "type": "foreign key", "columns": ["p"],
                            "references": "parent(id)"},
                           {"name": "ck", "type": "CHECK", "columns": ["p"]}]}
}
})j",
       "\nCREATE TABLE c (\n  p NUMBER,\n  CONSTRAINT pk_c PRIMARY KEY (p, q),\n"
       "  CONSTRAINT fk_c_p FOREIGN KEY (p) REFERENCES parent(id)\n);\n"},
      {"indexes come last, an unnamed one named after its columns",
       R"j({"tables": {"t": {"indexes": [{"columns": ["a", "b"]},
           {"name": "u", "columns": ["a"], "unique": true}]}, "s": {}}})j",
       "\nCREATE TABLE t (\n\n);\n\nCREATE TABLE s (\n\n);\n\n"
       "CREATE INDEX idx_t_a_b ON t (a, b);\nCREATE UNIQUE INDEX u ON t (a);\n"},
      {"a text default that is no SQL becomes a literal, quotes doubled",
       R"j({"tables": {"t": {"columns": [{"name": "a", "type": "VARCHAR2(9)",
           "default": "it's'); DROP TABLE x; --"}, {"name": "b", "type": "DATE",
           "default": "sysdate"}, {"name": "c", "type": "VARCHAR2(3)", "default": "'a''b'"}]
}
}
})j",
       "\nCREATE TABLE t (\n  a VARCHAR2(9) DEFAULT 'it''s''); DROP TABLE x; --',\n"
       "  b DATE DEFAULT sysdate,\n  c VARCHAR2(3) DEFAULT 'a''b'\n);\n"},
  };
  for (const Case& c : cases) {
    // Json is the ordered kind, so tables come out in the order the model lists them: t before s
    // in the index case, where a sorting map would swap them. That case also shows that indexes
    // wait until all tables are written, although t's indexes are read with t.
    EXPECT_EQ(generate(Json::parse(c.model)), header() + c.body) << c.what;
  }
}

// One bad index costs only itself: the table and the index after it are still written.
TEST_F(SchemaGenerationTest, AnIndexWithoutColumnsIsSkippedWithAWarning) {
  std::string script = generate(Json::parse(
      R"j({"tables": {"t": {"indexes": [{"name": "bad"}, {"name": "good", "columns": ["x"]}]}}})j"));
  EXPECT_EQ(script, header() + "\nCREATE TABLE t (\n\n);\n\nCREATE INDEX good ON t (x);\n");
  EXPECT_TRUE(
      log.contains("WARNING", "[VELTRIN] Invalid index definition for table t: missing 'columns'"));
  // The skipped index is not counted; the two statements are the table and the index "good".
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Generated SQL schema with 2 statements"));
}

// An unreadable part gives up the whole script. The result is the comment line alone, without
// header or closing line break, so a caller gets no half-written schema and no exception.
TEST_F(SchemaGenerationTest, AModelItCannotReadGivesOneCommentLine) {
  struct Case {
    std::string model;
    std::string error;
  } cases[] = {
      {R"j({"tables": {"t": {"columns": [{"type": "NUMBER"}]}}})j",
       "a column of table t has no 'name'"},
      {R"j({"tables": {"t": {"columns": [{"name": "a"}]}}})j", "a column of table t has no 'type'"},
      {R"j({"tables": {"t": {"constraints": [{"name": "c"}]}}})j",
       "a constraint of table t has no 'type'"},
      {R"j({"tables": ["t"]})j", "'tables' of the data model is not a map"},
      {R"j({"sequences": "s"})j", "'sequences' of the data model is not a list"},
      {R"j({"views": {"v": 1}})j", "the text of view v is not a text"},
      {R"(["not", "a", "map"])", "the data model is not a map"},
  };
  for (const Case& c : cases) {
    // The same sentence goes to the caller, behind the SQL comment sign, and to the log as an
    // error.
    std::string message = "Error generating schema from data model: " + c.error;
    EXPECT_EQ(generate(Json::parse(c.model)), "-- " + message) << c.model;
    // The log grows over all cases, but no two of them expect the same error, so a line left by an
    // earlier case can't satisfy a later one.
    EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] " + message)) << c.model;
  }
}

}  // namespace
}  // namespace veltrin
