#include "core/db/oci/oci_cursor.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/db/oci/oci_array_binds.h"
#include "core/db/oci/oci_columns.h"

namespace veltrin::db::oci {
namespace {

constexpr const char* kReadOnlyRefused =
    "ORA-01456: may not perform insert/delete/update operation inside a READ ONLY transaction";

// A bound parameter's storage, which must stay put until the statement has run.
struct BoundValue {
  // The client is given the address of the one member that matches the bound type; the others stay
  // at their defaults.
  std::int64_t integer = 0;
  double number = 0;
  std::string text;
  // Zero means the value is present; bind_one sets kIndicatorNull for a null.
  sb2 indicator = 0;
};

class OciCursor : public Cursor, public SessionChild {
 public:
  explicit OciCursor(std::shared_ptr<OciSession> session) : session_(std::move(session)) {
    auto lock = session_->lock();
    // Raises when the session is closed or lost, before attach, so that a failed construction
    // leaves no dangling child in the session's set.
    session_->service();
    session_->attach(this);
  }

  ~OciCursor() override {
    // The lock is a local and is given up before session_ is destroyed, so the mutex is not held
    // if this was the session's last owner.
    auto lock = session_->lock();
    release_handles();
    session_->detach(this);
  }

  void execute(const std::string& sql, const Params& params) override {
    auto lock = session_->lock();
    start(sql);
    bind(params);
    run();
  }

  void execute_many(const std::string& sql, const std::vector<Params>& rows) override {
    auto lock = session_->lock();
    for (const Params& row : rows)
      if (row.size() != rows.front().size())
        throw DatabaseError("ORA-01008: not all variables bound (rows of unequal length)");
    start(sql);
    ub2 type = statement_type();
    if (type == kStmtSelect) {
      release_handles();
      throw DatabaseError("An array execute takes no query");
    }
    for (std::size_t first = 0; first < rows.size();) {
      ArrayBinds binds(rows, first);
      binds.bind(*session_, statement_);
      run_array(binds, type);
      first += binds.size();
    }
  }

  // The query runs in a read-only transaction, which ends with the cursor's statement.
  void execute_read_only(const std::string& sql) override {
    auto lock = session_->lock();
    start(sql);
    // The type is known once the statement is prepared, so anything but a query is refused before
    // it has run.
    if (statement_type() != kStmtSelect) {
      release_handles();
      throw DatabaseError(kReadOnlyRefused);
    }
    // Oracle accepts this only as the first statement of a transaction, so it fails when work is
    // pending. read_only_ is set after it succeeds; a failure therefore never leads to a rollback
    // of that earlier work.
    run_plain("SET TRANSACTION READ ONLY");
    read_only_ = true;
    run();
  }

  std::optional<Row> fetchone() override {
    auto lock = session_->lock();
    // Equal counters mean the array is used up, or that nothing has been fetched since the
    // statement ran.
    if (next_ == fetched_ && !fetch_array()) return std::nullopt;
    Row row;
    columns_->read_row(next_++, row);
    return row;
  }

  bool fetch_into(std::vector<Row>& rows) override {
    auto lock = session_->lock();
    std::size_t count = 0;
    while (count < arraysize()) {
      // A batch ends where the fetched array ends. With an array size of 100 and one row already
      // taken by fetchone, this call returns 99 rows and the next call fetches again.
      if (next_ == fetched_ && (count > 0 || !fetch_array())) break;
      // Rows left in the caller's vector from an earlier batch are overwritten in place; the
      // resize below trims the surplus, down to none at the end of the data.
      if (count == rows.size()) rows.emplace_back();
      columns_->read_row(next_++, rows[count++]);
    }
    rows.resize(count);
    return count > 0;
  }

  void close() override {
    auto lock = session_->lock();
    release_handles();
    closed_ = true;
  }

  // Called with the session's lock held.
  void release_handles() override {
    // Also runs from the destructor and from the session's close, so the release status is
    // ignored. A second call finds the pointers null and the flag cleared and does nothing more.
    columns_.reset();
    if (statement_ != nullptr) {
      session_->api().stmt_release(statement_, session_->error_handle(), nullptr, 0, kDefault);
      statement_ = nullptr;
    }
    if (read_only_) {
      read_only_ = false;
      end_read_only_transaction();
    }
    fetched_ = next_ = 0;
    exhausted_ = false;
  }

 private:
  void start(const std::string& sql) {
    if (closed_) throw DatabaseError("ORA-01001: invalid cursor (the cursor is closed)");
    release_handles();
    // Set before preparing, so a fetch after a failed prepare or a statement without rows reports
    // the missing define instead of a statement never executed.
    executed_ = true;
    prepare(sql, statement_);
  }

  // The client supplies the handle here, which is why it goes back through stmt_release and not
  // handle_free.
  void prepare(const std::string& sql, OCIStmt*& statement) {
    session_->check(session_->api().stmt_prepare2(
        session_->service(), &statement, session_->error_handle(),
        reinterpret_cast<const OraText*>(sql.data()), static_cast<ub4>(sql.size()), nullptr, 0,
        kNativeSyntax, kDefault));
  }

  ub2 statement_type() {
    ub2 type = 0;
    session_->check(session_->api().attr_get(statement_, kHandleStmt, &type, nullptr, kAttrStmtType,
                                             session_->error_handle()));
    return type;
  }

  void bind(const Params& params) {
    // Sized once before any address is taken: growing the vector later would move slots the client
    // already points to.
    bound_.assign(params.size(), BoundValue());
    for (std::size_t i = 0; i < params.size(); ++i) bind_one(static_cast<ub4>(i + 1), params[i]);
  }

  void bind_one(ub4 position, const Value& value) {
    BoundValue& slot = bound_[position - 1];
    void* data = nullptr;
    sb4 size = 0;
    ub2 type = kTypeChr;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      slot.integer = *integer;
      data = &slot.integer;
      size = sizeof slot.integer;
      type = kTypeInt;
    } else if (const auto* number = std::get_if<double>(&value)) {
      // Infinities and NaN are refused here, before the client sees them.
      if (!std::isfinite(*number)) throw DatabaseError("ORA-01722: invalid number");
      slot.number = *number;
      data = &slot.number;
      size = sizeof slot.number;
      type = kTypeBDouble;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      slot.text = *text;
      data = slot.text.data();
      size = static_cast<sb4>(slot.text.size());
    } else {
      // Any other alternative is bound as a null: no data, size 0 and the indicator at -1.
      slot.indicator = kIndicatorNull;
    }
    OCIBind* handle = nullptr;
    session_->check(session_->api().bind_by_pos(statement_, &handle, session_->error_handle(),
                                                position, data, size, type, &slot.indicator,
                                                nullptr, nullptr, 0, nullptr, kDefault));
  }

  // A query is executed without fetching and described; anything else runs once.
  void run() {
    bool is_query = statement_type() == kStmtSelect;
    const OciApi& api = session_->api();
    if (is_query) {
      auto prefetch = static_cast<ub4>(arraysize());
      session_->check(api.attr_set(statement_, kHandleStmt, &prefetch, sizeof prefetch,
                                   kAttrPrefetchRows, session_->error_handle()));
    }
    session_->check(api.stmt_execute(session_->service(), statement_, session_->error_handle(),
                                     is_query ? 0 : 1, 0, nullptr, nullptr, kDefault));
    if (is_query) columns_ = std::make_unique<FetchColumns>(*session_, statement_, arraysize());
  }

  // One exchange for every row of `binds`. The client stops at the first
  // failing row; which one it was is told apart by the statement's kind.
  void run_array(const ArrayBinds& binds, ub2 type) {
    sword status = session_->api().stmt_execute(session_->service(), statement_,
                                                session_->error_handle(),
                                                static_cast<ub4>(binds.size()), 0, nullptr,
                                                nullptr, kDefault);
    if (OciSession::succeeded(status)) return;
    ClientError error = session_->failure(status);
    std::optional<ub4> done = rows_done(type);
    if (!done || *done >= binds.size()) throw DatabaseError(error.message);
    throw RowError(binds.first() + *done, error.message);
  }

  // The rows of the last array execute that ran before its failure: a block
  // counts the runs it finished, a DML statement's error holds its row.
  std::optional<ub4> rows_done(ub2 type) {
    const OciApi& api = session_->api();
    ub4 rows = 0;
    sword status =
        type == kStmtBegin || type == kStmtDeclare
            ? api.attr_get(statement_, kHandleStmt, &rows, nullptr, kAttrRowCount,
                           session_->error_handle())
            : api.attr_get(session_->error_handle(), kHandleError, &rows, nullptr,
                           kAttrDmlRowOffset, session_->error_handle());
    if (status != kSuccess) return std::nullopt;
    return rows;
  }

  // Runs a statement of the driver's own on a statement handle of its own.
  void run_plain(const std::string& sql) {
    OCIStmt* statement = nullptr;
    prepare(sql, statement);
    sword status = session_->api().stmt_execute(
        session_->service(), statement, session_->error_handle(), 1, 0, nullptr, nullptr, kDefault);
    // The handle goes back before the status is checked, because check may throw and would leave
    // it unreleased.
    session_->api().stmt_release(statement, session_->error_handle(), nullptr, 0, kDefault);
    session_->check(status);
  }

  // Rolling back ends the read-only transaction; it holds no change to lose.
  void end_read_only_transaction() {
    if (OCISvcCtx* service = live_service())
      session_->api().trans_rollback(service, session_->error_handle(), kDefault);
  }

  // Gives null instead of raising, since the rollback above runs on paths that must not throw; a
  // lost or closed session has no transaction left to end.
  OCISvcCtx* live_service() {
    try {
      return session_->service();
    } catch (const DatabaseError&) {
      return nullptr;
    }
  }

  // Fetches the next array; false when no row came.
  bool fetch_array() {
    // Called only for its refusal when the session is closed or lost.
    session_->service();
    if (!executed_) throw DatabaseError("ORA-24338: statement handle not executed");
    if (!columns_)
      throw DatabaseError("ORA-24374: define not done before fetch or execute and fetch");
    fetched_ = next_ = 0;
    if (exhausted_) return false;
    // The array size may have been raised since the buffers were made: with room for 100 rows and
    // 500 asked for, 100 are fetched.
    ub4 rows = static_cast<ub4>(std::min(arraysize(), columns_->capacity()));
    sword status = session_->check(session_->api().stmt_fetch2(statement_, session_->error_handle(),
                                                               rows, kFetchNext, 0, kDefault));
    // The last call may deliver rows too: the count is read every time.
    ub4 delivered = 0;
    session_->check(session_->api().attr_get(statement_, kHandleStmt, &delivered, nullptr,
                                             kAttrRowsFetched, session_->error_handle()));
    // For 250 rows in arrays of 100, the third fetch returns kNoData together with 50 rows. Those
    // are still handed out, and the following call stops at the exhausted_ test without asking the
    // client.
    exhausted_ = status == kNoData;
    fetched_ = delivered;
    for (std::size_t row = 0; row < fetched_; ++row) columns_->check_complete(row);
    return fetched_ > 0;
  }

  std::shared_ptr<OciSession> session_;
  OCIStmt* statement_ = nullptr;
  std::unique_ptr<FetchColumns> columns_;
  std::vector<BoundValue> bound_;
  std::size_t fetched_ = 0;  // rows of the last array fetch
  std::size_t next_ = 0;     // the next of them to hand out
  bool exhausted_ = false;
  bool executed_ = false;
  bool read_only_ = false;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Cursor> make_oci_cursor(std::shared_ptr<OciSession> session) {
  return std::make_unique<OciCursor>(std::move(session));
}

}  // namespace veltrin::db::oci
