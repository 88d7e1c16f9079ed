/*
 * Delivers a query's rows batch by batch, doing no database work until the first next(). That call
 * opens a connection if none was given, runs the statement and fetches; later calls only fetch.
 * The end of the rows, an error and destruction all lead to finish(), which releases the cursor,
 * an own connection and the session holding the wrapper. Since next() returns null both at the end
 * and on failure, the caller has to ask outcome() afterwards.
 */
#include "core/db/query_stream.h"

#include <fmt/format.h>

#include <exception>

#include "core/db/database_failure.h"
#include "core/db/oracle_wrapper.h"

namespace veltrin {

QueryStream::QueryStream(std::string sql, std::size_t arraysize, db::Connection* connection,
                         const OracleEnvironment& environment,
                         std::unique_ptr<OracleSession> session)
    : environment_(environment),
      sql_(std::move(sql)),
      arraysize_(arraysize),
      connection_(connection),
      session_(std::move(session)) {}

// The current batch is not carried over, so a pointer returned by next() on the old stream does
// not belong to the new one.
QueryStream::QueryStream(QueryStream&& other) noexcept
    : environment_(other.environment_),
      sql_(std::move(other.sql_)),
      arraysize_(other.arraysize_),
      connection_(other.connection_),
      own_connection_(std::move(other.own_connection_)),
      cursor_(std::move(other.cursor_)),
      session_(std::move(other.session_)),
      started_(other.started_),
      ended_(other.ended_),
      read_only_(other.read_only_),
      failure_(std::move(other.failure_)) {
  // Makes next() on the emptied stream return null and not start the query again.
  other.ended_ = true;
}

QueryStream::~QueryStream() { finish(); }

QueryStream QueryStream::failed_stream(const OracleEnvironment& environment, Failure failure) {
  QueryStream stream("", 0, nullptr, environment);
  // Already ended, so next() returns null at once and the failure shows only in outcome().
  stream.ended_ = true;
  stream.failure_ = std::move(failure);
  return stream;
}

Result<void> QueryStream::outcome() const {
  if (failure_) return *failure_;
  return {};
}

const Batch* QueryStream::next() {
  if (ended_) return nullptr;
  try {
    if (!started_) start();
    // start() ends the stream without throwing when no connection could be opened, and then there
    // is no cursor to fetch from.
    if (ended_) return nullptr;
    // The same batch object is refilled each time, so the caller must be done with one batch
    // before asking for the next.
    if (!cursor_->fetch_into(batch_)) {
      finish();
      return nullptr;
    }
    environment_.logger.debug(fmt::format("Yielding batch of {} rows", batch_.size()));
    return &batch_;
  } catch (const db::DatabaseError& error) {
    fail(fmt::format("Oracle stream query failed: {}", error.what()), db::database_failure(error));
  } catch (const std::exception& error) {
    fail(fmt::format("Unexpected error during stream query: {}", error.what()),
         Failure{FailureKind::internal, error.what()});
  }
  return nullptr;
}

void QueryStream::start() {
  started_ = true;
  if (connection_ == nullptr) {
    auto opened = connect(std::nullopt, environment_);
    if (!opened) {
      // Set directly and not through fail(), because connect has already logged the reason.
      failure_ = opened.failure();
      finish();
      return;
    }
    own_connection_ = std::move(*opened);
    connection_ = own_connection_.get();
  }
  cursor_ = connection_->cursor();
  // Set before the statement runs, so that the size applies to its fetches from the start.
  cursor_->set_arraysize(arraysize_);
  environment_.logger.debug(
      fmt::format("Executing stream query with arraysize {}: {}", arraysize_, sql_));
  if (read_only_) {
    cursor_->execute_read_only(sql_);
  } else {
    cursor_->execute(sql_);
  }
}

void QueryStream::fail(const std::string& first_line, Failure failure) {
  environment_.logger.error(first_line);
  environment_.logger.error("SQL: " + sql_);
  failure_ = std::move(failure);
  finish();
}

// May run more than once, as the destructor calls it after a normal end too; by then the pointers
// are empty and nothing happens. A borrowed connection is left open, and an error while closing is
// logged without touching the outcome.
void QueryStream::finish() {
  ended_ = true;
  try {
    if (cursor_) cursor_->close();
    if (own_connection_) own_connection_->close();
  } catch (const std::exception& error) {
    environment_.logger.error(fmt::format("Error closing stream query: {}", error.what()));
  }
  cursor_.reset();
  own_connection_.reset();
  // The session goes last, so no other thread can use the shared connection while this cursor is
  // still open on it.
  session_.reset();
}

// No session is attached here, so keeping other users off a given connection is up to the caller.
QueryStream stream_query(const std::string& sql, std::size_t arraysize, db::Connection* connection,
                         const OracleEnvironment& environment) {
  return QueryStream(sql, arraysize, connection, environment);
}

}  // namespace veltrin
