/*
 * Opens database connections from the settings, runs scalar and streamed queries on them, and
 * turns exceptions into logged failures returned as results. The free functions work on a
 * connection passed in or on one opened for the call. OracleWrapper keeps one connection behind a
 * mutex, and an OracleSession is the hold on that mutex through which the wrapper's calls go. A
 * QueryStream does nothing until its first next(); one made by the wrapper carries its session
 * along, so the wrapper stays locked until the stream ends.
 */
#include "core/db/oracle.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "core/db/database_failure.h"
#include "core/db/driver/connect_string.h"
#include "core/db/driver/value_text.h"
#include "util/environment.h"

namespace veltrin {
namespace {

// Everything from the first comma on is dropped: "GRAND,01" gives "GRAND".
const char* const kHotelQuery =
    "select REGEXP_REPLACE(wuss_value, ',.*') hotelname from wuss where wuss_name = 'Hotelid'";
const char* const kProbeQuery = "SELECT 1 FROM DUAL";

// The empty alternative of a Value stands for a database null.
bool is_null(const db::Value& value) { return std::holds_alternative<std::monostate>(value); }

// Closes a connection that is being dropped; one that cannot be closed (often
// a dead one) is dropped all the same.
void close_quietly(db::Connection& connection) {
  try {
    connection.close();
  } catch (const std::exception&) {
  }
}

// The setting's text ("" when missing), or why it cannot be read, which is logged.
Result<std::string> read_setting(const OracleEnvironment& environment, const std::string& key) {
  try {
    // A missing setting and an empty one look the same to the caller; only a setting that cannot
    // be read is a failure.
    return environment.settings->get(key).value_or("");
  } catch (const std::exception& error) {
    std::string line =
        fmt::format("Cannot read setting {}: {} (a percent sign is written %% in settings.ini)",
                    key, error.what());
    environment.logger.error(line);
    return Failure{FailureKind::bad_input, line};
  }
}

// Serialises writes of NLS_LANG: connections are opened from several threads.
std::mutex nls_lang_mutex;

}  // namespace

OracleEnvironment with_settings(OracleEnvironment environment, std::shared_ptr<Config> settings) {
  environment.settings = std::move(settings);
  return environment;
}

void set_nls_lang(const std::string& value, const OracleEnvironment& environment) {
  {
    std::lock_guard lock(nls_lang_mutex);
    // An unchanged value is not written again, so the environment is touched only when the setting
    // differs.
    if (environment::get_variable("NLS_LANG") != value &&
        !environment::set_variable("NLS_LANG", value)) {
      environment.logger.error("Failed to set NLS_LANG to: " + value);
      return;
    }
  }
  environment.logger.info("NLS_LANG set to: " + value);
}

// Gives an open connection or a failure that has already been logged, so callers need not log it
// again.
Result<std::unique_ptr<db::Connection>> connect(std::optional<std::string> connect_string,
                                                const OracleEnvironment& environment) {
  const ComponentLogger& logger = environment.logger;
  // Only an absent string falls back to the settings; an empty one passed in goes to the driver as
  // it is.
  if (!connect_string) {
    Result<std::string> setting = read_setting(environment, "oracleconnectstring");
    if (!setting) return setting.failure();
    connect_string = std::move(*setting);
    if (connect_string->empty()) {
      const char* line = "Oracle connection string not found in settings.ini";
      logger.error(line);
      return Failure{FailureKind::bad_input, line};
    }
  }
  try {
    // Must come before the connection is opened, because the Oracle client reads NLS_LANG when its
    // environment is created. If the setting cannot be read, read_setting logs that and the
    // connection is tried without it.
    if (auto nls_lang = read_setting(environment, "nls_lang"); nls_lang && !nls_lang->empty())
      set_nls_lang(*nls_lang, environment);
    logger.info("Connecting to Oracle with connection string: " +
                db::without_password(*connect_string));
    std::unique_ptr<db::Connection> connection = environment.open(*connect_string);
    logger.info("Oracle connection established successfully");
    // The hotel name is only a check for the log: a database without it still yields a usable
    // connection.
    if (auto hotel_name = verify_hotel_connection(*connection, environment)) {
      logger.info("Connected to hotel: " + *hotel_name);
    } else {
      logger.warning("Hotel verification failed, but connection remains active");
    }
    return connection;
  } catch (const db::DatabaseError& error) {
    // Database errors keep a failure derived from the error itself, while any other exception
    // becomes an internal failure.
    logger.error(fmt::format("Oracle connection failed: {}", error.what()));
    return db::database_failure(error);
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during Oracle connection: {}", error.what()));
    return Failure{FailureKind::internal, error.what()};
  }
}

// No row, a null, an empty name and a failed query all come back as nullopt; the log alone tells
// them apart. No exception from the query gets out, so connect can carry on.
std::optional<std::string> verify_hotel_connection(db::Connection& connection,
                                                   const OracleEnvironment& environment) {
  const ComponentLogger& logger = environment.logger;
  logger.debug("Verifying hotel connection with query");
  try {
    std::unique_ptr<db::Cursor> cursor = connection.cursor();
    cursor->execute(kHotelQuery);
    std::optional<db::Row> row = cursor->fetchone();
    // The row owns its values, so the cursor can be closed before they are read.
    cursor->close();
    if (row && !row->empty() && !is_null(row->front())) {
      std::string hotel_name = db::value_text(row->front());
      if (!hotel_name.empty()) {
        logger.info("Hotel verification successful: " + hotel_name);
        return hotel_name;
      }
    }
    logger.warning("Hotel verification query returned no results");
  } catch (const db::DatabaseError& error) {
    logger.error(fmt::format("Hotel verification query failed: {}", error.what()));
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during hotel verification: {}", error.what()));
  }
  return std::nullopt;
}

namespace {

// The first value of the first row on `connection`, with the layer's log lines.
// GCC 12 takes the move of a value holding no number for a read of one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Expects an open connection and leaves it open. On failure the statement is logged on a line of
// its own after the error.
Result<db::Value> query_scalar(const std::string& sql, const db::Params& params,
                                              db::Connection& connection,
                                              const ComponentLogger& logger) {
  try {
    std::unique_ptr<db::Cursor> cursor = connection.cursor();
    logger.debug("Executing scalar query: " + sql);
    cursor->execute(sql, params);
    std::optional<db::Row> row = cursor->fetchone();
    cursor->close();
    if (!row || row->empty()) {
      logger.debug("Scalar query returned no results");
      // No row gives a null value, so callers cannot tell it from a row whose first column is
      // null.
      return db::Value();
    }
    logger.debug("Scalar query result: " + db::value_text(row->front()));
    // front() returns a reference, so without the move the value would be copied.
    return std::move(row->front());
  } catch (const db::DatabaseError& error) {
    logger.error(fmt::format("Oracle scalar query failed: {}", error.what()));
    logger.error("SQL: " + sql);
    return db::database_failure(error);
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during scalar query: {}", error.what()));
    logger.error("SQL: " + sql);
    return Failure{FailureKind::internal, error.what()};
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

Result<db::Value> execute_scalar(const std::string& sql, const db::Params& params,
                                                db::Connection* connection,
                                                const OracleEnvironment& environment) {
  // A connection passed in stays the caller's and is left open; one opened below lives for this
  // single query.
  if (connection != nullptr) return query_scalar(sql, params, *connection, environment.logger);
  auto opened = connect(std::nullopt, environment);
  if (!opened) return opened.failure();
  Result<db::Value> result =
      query_scalar(sql, params, **opened, environment.logger);
  // The result holds its own value by now, and a failing close does not change it.
  close_quietly(**opened);
  return result;
}

// Only stores its arguments. A non-null session must be the one guarding the connection, which it
// then keeps locked for the stream's life.
QueryStream::QueryStream(std::string sql, std::size_t arraysize, db::Connection* connection,
                         const OracleEnvironment& environment,
                         std::unique_ptr<OracleSession> session)
    : environment_(environment),
      sql_(std::move(sql)),
      arraysize_(arraysize),
      connection_(connection),
      session_(std::move(session)) {}

// The raw connection pointer stays valid because moving the owning pointer does not move the
// connection itself. The batch is not carried over, so rows already returned by next() stay with
// the source.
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
  // The source then answers next() with null, and its destructor finds nothing left to close.
  other.ended_ = true;
}

QueryStream::~QueryStream() { finish(); }

// Lets a caller get a stream even when no connection could be made: next() returns null at once
// and outcome() tells why.
QueryStream QueryStream::failed_stream(const OracleEnvironment& environment, Failure failure) {
  QueryStream stream("", 0, nullptr, environment);
  stream.ended_ = true;
  stream.failure_ = std::move(failure);
  return stream;
}

// To be asked after next() has returned null, which by itself means either the end of the rows or
// a failure. While rows are still coming it reports success.
Result<void> QueryStream::outcome() const {
  if (failure_) return *failure_;
  return {};
}

const Batch* QueryStream::next() {
  if (ended_) return nullptr;
  try {
    if (!started_) start();
    // start() ends the stream without throwing when no connection can be opened, and there is then
    // no cursor to fetch from.
    if (ended_) return nullptr;
    if (!cursor_->fetch_into(batch_)) {
      finish();
      return nullptr;
    }
    environment_.logger.debug(fmt::format("Yielding batch of {} rows", batch_.size()));
    // The batch belongs to the stream and is refilled by the next call, so callers must copy or
    // use its rows before that.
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
      // Stored directly and not through fail(), since connect has already logged the reason.
      failure_ = opened.failure();
      finish();
      return;
    }
    own_connection_ = std::move(*opened);
    connection_ = own_connection_.get();
  }
  cursor_ = connection_->cursor();
  // Set before executing, because the Oracle cursor sizes its buffers and prefetch when the query
  // runs.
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
  // Recorded before the clean-up, so a further error while closing is only logged and the first
  // cause remains the outcome.
  failure_ = std::move(failure);
  finish();
}

// Reached at the end of the rows, on failure and from the destructor, so it may run twice; the
// second run finds the pointers empty.
void QueryStream::finish() {
  ended_ = true;
  try {
    if (cursor_) cursor_->close();
    if (own_connection_) own_connection_->close();
  } catch (const std::exception& error) {
    environment_.logger.error(fmt::format("Error closing stream query: {}", error.what()));
  }
  // These run even when a close above threw. The session goes last, because its lock guards the
  // connection that the cursor works on.
  cursor_.reset();
  own_connection_.reset();
  session_.reset();
}

QueryStream stream_query(const std::string& sql, std::size_t arraysize, db::Connection* connection,
                         const OracleEnvironment& environment) {
  return QueryStream(sql, arraysize, connection, environment);
}

OracleWrapper::OracleWrapper(std::optional<std::string> connect_string,
                             OracleEnvironment environment)
    : connect_string_(std::move(connect_string)), environment_(std::move(environment)) {
  // Refused at construction because read_setting later uses the settings pointer without testing
  // it.
  if (!environment_.settings) throw std::invalid_argument("The Oracle layer needs the settings");
}

// Closes the connection without taking the lock, so no session or stream may outlive the wrapper.
OracleWrapper::~OracleWrapper() {
  if (connection_) close_quietly(*connection_);
}

OracleSession OracleWrapper::session() { return OracleSession(*this); }

// The temporary session holds the lock for this one call. Callers that need several calls without
// another thread in between must keep a session() of their own.
Result<void> OracleWrapper::connect() { return session().connect(); }

void OracleWrapper::disconnect() { session().disconnect(); }

bool OracleWrapper::is_connected() { return session().is_connected(); }

Result<db::Value> OracleWrapper::execute_scalar(const std::string& sql,
                                                               const db::Params& params) {
  return session().execute_scalar(sql, params);
}

QueryStream OracleWrapper::stream_query(const std::string& sql, std::size_t arraysize) {
  // Kept on the heap so that it can move into the stream. Until that stream ends, other threads
  // wait for the wrapper, and a further wrapper call from this thread raises.
  auto held = std::make_unique<OracleSession>(session());
  if (Result<void> connected = held->ensure_connected(); !connected)
    return QueryStream::failed_stream(environment_, connected.failure());
  // Read before the session is moved away, as the order in which arguments are evaluated is not
  // fixed.
  db::Connection* connection = held->connection();
  return QueryStream(sql, arraysize, connection, environment_, std::move(held));
}

QueryStream OracleWrapper::stream_read_only_query(const std::string& sql, std::size_t arraysize) {
  QueryStream stream = stream_query(sql, arraysize);
  // Still in time, because the query does not run until the first next().
  stream.read_only_ = true;
  return stream;
}

std::optional<std::string> OracleWrapper::get_hotel_name() { return session().get_hotel_name(); }

OracleSession::OracleSession(OracleWrapper& wrapper) : wrapper_(&wrapper) {
  // Taking the lock again on the same thread would wait for itself, so this raises instead. The
  // test needs no lock: only this thread stores its own id, so another thread's change cannot make
  // it match.
  if (wrapper.holder_.load() == std::this_thread::get_id())
    throw std::logic_error(
        "This thread already holds the Oracle wrapper (an open session or a live stream)");
  lock_ = std::unique_lock(wrapper.mutex_);
  wrapper.holder_.store(std::this_thread::get_id());
}

OracleSession::OracleSession(OracleSession&& other) noexcept
    : wrapper_(other.wrapper_), lock_(std::move(other.lock_)) {}

OracleSession::~OracleSession() {
  // Cleared while the lock is still held, since lock_ is released only after this body; clearing
  // it later could wipe the id of the next holder.
  if (lock_.owns_lock()) wrapper_->holder_.store(std::thread::id());
}

// Replaces any connection already there. The old one is closed first, so after a failure the
// wrapper has none.
Result<void> OracleSession::connect() {
  std::unique_ptr<db::Connection>& connection = wrapper_->connection_;
  if (connection) close_quietly(*connection);
  connection.reset();
  auto opened = veltrin::connect(wrapper_->connect_string_, wrapper_->environment_);
  if (!opened) return opened.failure();
  connection = std::move(*opened);
  return {};
}

void OracleSession::disconnect() {
  std::unique_ptr<db::Connection>& connection = wrapper_->connection_;
  if (!connection) return;
  const ComponentLogger& logger = wrapper_->environment_.logger;
  try {
    connection->close();
    connection.reset();
    logger.info("Oracle connection closed");
  } catch (const std::exception& error) {
    logger.error(fmt::format("Error closing Oracle connection: {}", error.what()));
  }
}

// A connection object can outlive its link to the server, so a small query is run; any exception
// counts as not connected.
bool OracleSession::is_connected() {
  db::Connection* connection = wrapper_->connection_.get();
  if (connection == nullptr) return false;
  try {
    std::unique_ptr<db::Cursor> cursor = connection->cursor();
    cursor->execute(kProbeQuery);
    cursor->close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Result<void> OracleSession::ensure_connected() {
  // Costs one probe query each time, and replaces a dead connection with a new one.
  if (is_connected()) return {};
  return connect();
}

Result<db::Value> OracleSession::execute_scalar(const std::string& sql,
                                                               const db::Params& params) {
  if (Result<void> connected = ensure_connected(); !connected) return connected.failure();
  // Qualified to reach the free function instead of this method. The connection is set at this
  // point, so that function does not open one of its own.
  return veltrin::execute_scalar(sql, params, connection(), wrapper_->environment_);
}

std::optional<std::string> OracleSession::get_hotel_name() {
  // Unlike execute_scalar, this does not connect; without a live connection there is no name.
  if (!is_connected()) return std::nullopt;
  return verify_hotel_connection(*connection(), wrapper_->environment_);
}

std::unique_ptr<OracleWrapper> create_oracle_wrapper(const OracleEnvironment& environment) {
  if (!environment.settings) throw std::invalid_argument("The Oracle layer needs the settings");
  std::optional<std::string> connect_string;
  try {
    connect_string = environment.settings->get("oracleconnectstring").value_or("");
  } catch (const std::exception&) {
    // Left unset: each connection then reads the setting again and logs why it cannot.
  }
  return std::make_unique<OracleWrapper>(connect_string, environment);
}

}  // namespace veltrin
