/*
 * Runs queries, DML, PL/SQL blocks and DDL against a SQLite file behind the Cursor and Connection
 * interfaces. An execute drops the cursor's previous statement and then goes by the kind of the
 * text: SQL is prepared and stepped in SQLite, a block is parsed and carried out as procedure
 * calls, and DDL is recorded in the catalog in a transaction of its own. Queries are stepped one
 * row ahead of the fetches, so the cursor knows beforehand whether another row exists. A
 * connection and its cursors share one session, which holds the transaction, and one cache of
 * parsed blocks.
 */
#include "core/db/sandbox/sandbox_driver.h"

#include <cmath>
#include <map>
#include <string>

#include "core/db/sandbox/sandbox_catalog.h"
#include "core/db/sandbox/sandbox_ddl.h"
#include "core/db/sandbox/sandbox_open.h"
#include "core/db/sandbox/sandbox_procedures.h"
#include "core/db/sandbox/sandbox_schema.h"
#include "core/db/sandbox/sandbox_session.h"
#include "core/db/sandbox/sandbox_sqlite.h"
#include "core/db/sandbox/sandbox_statements.h"
#include "core/db/sandbox/sandbox_tokens.h"

namespace veltrin::db {

namespace {

constexpr const char* kReadOnlyRefused =
    "ORA-01456: may not perform insert/delete/update operation inside a READ ONLY transaction";

// Runs before the text is looked at, so a NaN or infinite number stops the execute before anything
// is written. SQLite itself would turn a bound NaN into NULL without an error.
void check_params(const Params& params) {
  for (const Value& value : params) {
    const auto* number = std::get_if<double>(&value);
    if (number != nullptr && !std::isfinite(*number))
      throw DatabaseError("ORA-01722: invalid number");
  }
}

// The blocks a connection has read, by their text. A loader runs the same few
// blocks over and over, on a new cursor for each document: each is read once
// per connection.
using KnownBlocks = std::map<std::string, Block, std::less<>>;

// Owns at most one SQLite statement. After an execute, stmt_ is set for a statement with result
// columns and null for DML without them, a block, DDL or a failure; check_fetchable relies on
// this.
class SandboxCursor : public Cursor {
 public:
  SandboxCursor(std::shared_ptr<SandboxSession> session, std::shared_ptr<KnownBlocks> blocks)
      : session_(std::move(session)), blocks_(std::move(blocks)) {}
  ~SandboxCursor() override { release_statement(); }

  void execute(const std::string& sql, const Params& params) override {
    session_->noting_failure([&] { run(sql, params); });
  }
  void execute_many(const std::string& sql, const std::vector<Params>& rows) override {
    session_->noting_failure([&] { run_many(sql, rows); });
  }
  void execute_read_only(const std::string& sql) override {
    session_->noting_failure([&] { run_read_only(sql); });
  }
  std::optional<Row> fetchone() override {
    return session_->noting_failure([&] { return fetch_one(); });
  }
  bool fetch_into(std::vector<Row>& rows) override {
    return session_->noting_failure([&] { return fetch_rows(rows); });
  }

  // May be called repeatedly, since releasing a null statement does nothing. The session and its
  // open transaction are left alone; later executes and fetches raise ORA-01001.
  void close() override {
    release_statement();
    closed_ = true;
  }

 private:
  void run(const std::string& sql, const Params& params) {
    start_execute();
    check_params(params);
    // The cache is asked before tokenizing, so a repeated block skips tokenizing, classifying and
    // parsing. The key is the exact text: one blank more makes it another block.
    if (const Block* known = known_block(sql)) return run_block(*known, params);
    std::vector<Token> tokens = tokenize(sql);
    switch (classify_statement(tokens)) {
      case StatementKind::Block:
        return run_new_block(sql, tokens, params);
      case StatementKind::Ddl:
        return run_ddl(sql, tokens);
      case StatementKind::Query:
      case StatementKind::Dml:
        return run_sql(sql, tokens, params);
      case StatementKind::Unknown:
        break;
    }
    throw DatabaseError("ORA-00900: invalid SQL statement");
  }

  // Row by row through the one-row path; a block is looked up once for all rows.
  void run_many(const std::string& sql, const std::vector<Params>& rows) {
    // Needed here because with no rows the loop below never reaches the check in start_execute.
    check_open();
    // All lengths are compared with the first row's before any row runs. Rows of 5, 5 and 4 values
    // therefore fail with nothing written.
    for (const Params& row : rows) {
      if (row.size() != rows.front().size())
        throw DatabaseError("ORA-01008: not all variables bound (rows of unequal length)");
    }
    // The pointer stays valid across the rows: map entries do not move, and no entry is erased.
    const Block* block = known_block(sql);
    if (block == nullptr && classify_statement(tokenize(sql)) == StatementKind::Query)
      throw DatabaseError("An array execute takes no query");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      try {
        if (block != nullptr) {
          start_execute();
          check_params(rows[i]);
          run_block(*block, rows[i]);
        } else {
          run(sql, rows[i]);
          // Stays null for plain SQL, and for a block that found the cache full; the next row then
          // takes the full path through run again.
          block = known_block(sql);  // read by the first row
        }
      } catch (const DatabaseError& error) {
        // The index counts from zero, so a failure in the third row reports 2. This loop does not
        // undo the rows before it.
        throw RowError(i, error.what());
      }
    }
  }

  const Block* known_block(const std::string& sql) const {
    auto known = blocks_->find(sql);
    return known == blocks_->end() ? nullptr : &known->second;
  }

  // Refuses changes at three points: by the kind of the statement, by the access level while
  // SQLite compiles it, and by SQLite's own verdict on the compiled statement. No write
  // transaction is begun. The empty parameter list makes a text with placeholders fail with
  // ORA-01008.
  void run_read_only(const std::string& sql) {
    start_execute();
    std::vector<Token> tokens = tokenize(sql);
    if (classify_statement(tokens) != StatementKind::Query) throw DatabaseError(kReadOnlyRefused);
    prepare(replace_user_keyword(sql, tokens, session_->owner()), Access::ReadOnly);
    try {
      if (!sqlite3_stmt_readonly(stmt_)) throw DatabaseError(kReadOnlyRefused);
      bind_params({});
    } catch (...) {
      release_statement();
      throw;
    }
    advance();
  }

  std::optional<Row> fetch_one() {
    check_fetchable();
    if (!has_row_) return std::nullopt;
    // The row is copied out before advance, because stepping invalidates the column values of the
    // current row.
    Row row = current_row();
    advance();
    return row;
  }

  // Fills `rows` with at most arraysize() rows. With an array size of 100, a query of 250 rows
  // gives 100, 100 and 50, then false with `rows` empty. Row objects left from the previous batch
  // are overwritten in place.
  bool fetch_rows(std::vector<Row>& rows) {
    check_fetchable();
    std::size_t count = 0;
    while (has_row_ && count < arraysize()) {
      if (count == rows.size()) rows.emplace_back();
      read_row(rows[count++]);
      advance();
    }
    // Cuts off what a longer earlier batch left behind; without it, old rows would pass for new
    // ones.
    rows.resize(count);
    return count > 0;
  }

  void check_open() const {
    if (closed_) throw DatabaseError("ORA-01001: invalid cursor (the cursor is closed)");
    session_->db();
  }

  // executed_ is set before the statement runs, so a fetch after a failed first execute raises
  // ORA-24374 rather than ORA-24338.
  void start_execute() {
    check_open();
    release_statement();
    executed_ = true;
  }

  // A drained query still has its statement and passes, so fetching past the end gives no row
  // instead of an error.
  void check_fetchable() const {
    check_open();
    if (!executed_) throw DatabaseError("ORA-24338: statement handle not executed");
    if (stmt_ == nullptr)
      throw DatabaseError("ORA-24374: define not done before fetch or execute and fetch");
  }

  // Can be called in any state, since sqlite3_finalize accepts null. Its result only repeats the
  // error of the last step, which advance has already reported.
  void release_statement() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    has_row_ = false;
  }

  // Prepares the one statement of `sql`; anything after it but blanks,
  // comments and semicolons is refused.
  void prepare(const std::string& sql, Access access) {
    // The access level ends with this method; binding and stepping happen outside the scope.
    SandboxSession::AccessScope scope(*session_, access);
    sqlite3* db = session_->db();
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail) !=
        SQLITE_OK) {
      // The mask reduces an extended code to its primary one: SQLITE_AUTH_USER, 279, gives 23,
      // which is SQLITE_AUTH.
      if (access == Access::ReadOnly && (sqlite3_extended_errcode(db) & 0xff) == SQLITE_AUTH)
        throw DatabaseError(kReadOnlyRefused);
      raise_sqlite_error(db);
    }
    // For "SELECT 1; SELECT 2" the tail is " SELECT 2", and the statement already prepared must be
    // released before the error is raised.
    if (!is_statement_end(std::string_view(tail, sql.c_str() + sql.size() - tail))) {
      release_statement();
      throw DatabaseError(
          "ORA-00933: SQL command not properly ended (only one statement may be run at a time)");
    }
  }

  void bind_params(const Params& params) {
    // SQLite reports the highest parameter index, not the number of placeholders: a text with ?3
    // alone expects three values, and one name used twice expects one.
    auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_));
    if (params.size() < expected) throw DatabaseError("ORA-01008: not all variables bound");
    if (params.size() > expected) throw DatabaseError("ORA-01036: illegal variable name/number");
    for (std::size_t i = 0; i < params.size(); ++i)
      bind_value(stmt_, static_cast<int>(i + 1), params[i]);
  }

  // Steps to the next row; a statement without result columns is done after its first step.
  void advance() {
    int rc = sqlite3_step(stmt_);
    has_row_ = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW) return;
    if (rc != SQLITE_DONE) {
      // The message is copied before the statement is released, since sqlite3_errmsg points to
      // memory that later SQLite calls may overwrite.
      std::string message =
          oracle_message(sqlite3_extended_errcode(session_->db()), sqlite3_errmsg(session_->db()));
      release_statement();
      throw DatabaseError(message);
    }
    if (sqlite3_column_count(stmt_) == 0) {
      release_statement();
    } else {
      // Another step after this reset would start the query again from its first row; has_row_,
      // now false, keeps the fetches from doing so.
      sqlite3_reset(stmt_);  // ends the read at once; the cursor stays a drained query
    }
  }

  Row current_row() const {
    Row row;
    read_row(row);
    return row;
  }

  void read_row(Row& row) const {
    row.resize(static_cast<std::size_t>(sqlite3_column_count(stmt_)));
    for (std::size_t i = 0; i < row.size(); ++i)
      read_column_into(stmt_, static_cast<int>(i), row[i]);
  }

  void run_sql(const std::string& sql, const std::vector<Token>& tokens, const Params& params) {
    prepare(replace_user_keyword(sql, tokens, session_->owner()), Access::User);
    try {
      bind_params(params);
      // The transaction must be open before the first step, which is where the change is made.
      // Statements that SQLite finds read-only do not start one.
      if (!sqlite3_stmt_readonly(stmt_)) session_->begin_write();
    } catch (...) {
      // A statement left here would let a later fetch pass check_fetchable although the execute
      // failed.
      release_statement();
      throw;
    }
    advance();
  }

  // The first eight distinct blocks are kept; a further one is parsed at every execute. A block
  // that fails to parse is not stored, while one that fails when run is.
  void run_new_block(const std::string& sql, const std::vector<Token>& tokens,
                     const Params& params) {
    Block block = parse_block(sql, tokens);
    if (blocks_->size() >= kBlocksKept) return run_block(block, params);
    run_block(blocks_->emplace(sql, std::move(block)).first->second, params);
  }

  // Like Oracle, a failing block leaves no change of its own behind.
  void run_block(const Block& block, const Params& params) {
    // Comes before begin_write, so an undeclared procedure or a wrong number of values starts no
    // transaction.
    check_block(block, params);
    session_->begin_write();
    SandboxSession::AccessScope scope(*session_, Access::Internal);
    std::vector<const ProcedureCall*> calls = calls_to_run(block, params);
    // One call is one statement, which undoes itself when it fails.
    if (calls.size() == 1) return run_procedure_call(*session_, *calls.front(), params);
    if (calls.empty()) return;
    sqlite3* db = session_->db();
    // If the third of three calls fails, the first two are undone as well, while earlier work in
    // the same transaction stays.
    session_->run_prepared("SAVEPOINT sandbox_block");
    try {
      for (const ProcedureCall* call : calls) run_procedure_call(*session_, *call, params);
    } catch (...) {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE after it.
      // Both results are ignored so that the call's own error is the one raised.
      sqlite3_exec(db, "ROLLBACK TO sandbox_block", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE sandbox_block", nullptr, nullptr, nullptr);
      throw;
    }
    session_->run_prepared("RELEASE sandbox_block");
  }

  // DDL commits the open transaction first and then its own change, as Oracle does.
  void run_ddl(const std::string& sql, const std::vector<Token>& tokens) {
    // Parsed before the commit: a statement that cannot be read leaves the open transaction as it
    // was. One that fails later, in record_ddl, has already committed the earlier work, and the
    // rollback undoes just its own.
    DdlCommand command = parse_ddl(tokens);
    session_->commit();
    session_->begin_write();
    try {
      SandboxSession::AccessScope scope(*session_, Access::Internal);
      record_ddl(session_->db(), session_->owner(), command, sql);
    } catch (...) {
      session_->rollback();
      throw;
    }
    session_->commit();
  }

  static constexpr std::size_t kBlocksKept = 8;

  std::shared_ptr<SandboxSession> session_;
  std::shared_ptr<KnownBlocks> blocks_;  // shared by the connection's cursors
  sqlite3_stmt* stmt_ = nullptr;
  bool has_row_ = false;   // stmt_ holds a row not yet fetched
  bool executed_ = false;  // a statement has been executed since the cursor was made
  bool closed_ = false;
};

// Destroying the connection closes the session even while cursors still share it; their shared
// pointers keep the objects alive, not the session open.
class SandboxConnection : public Connection {
 public:
  explicit SandboxConnection(std::shared_ptr<SandboxSession> session)
      : session_(std::move(session)) {}
  ~SandboxConnection() override { session_->close(); }

  std::unique_ptr<Cursor> cursor() override {
    session_->check_file();
    session_->db();
    return std::make_unique<SandboxCursor>(session_, blocks_);
  }
  void commit() override {
    session_->noting_failure([&] { session_->commit(); });
  }
  void rollback() override { session_->rollback(); }
  void close() override { session_->close(); }

 private:
  std::shared_ptr<SandboxSession> session_;
  std::shared_ptr<KnownBlocks> blocks_ = std::make_shared<KnownBlocks>();
};

}  // namespace

// The user and password are checked while the file is opened, before any session exists. The
// session gets the user in upper case, the form in which the file keeps its owner.
std::unique_ptr<Connection> open_sandbox_connection(const std::string& user,
                                                    const std::string& password,
                                                    const std::string& file) {
  sqlite3* db = open_sandbox_file(file, user, password);
  auto session = std::make_shared<SandboxSession>(db, to_upper_ascii(user), file);
  return std::make_unique<SandboxConnection>(std::move(session));
}

}  // namespace veltrin::db
