/*
 * Opens database connections, runs single-value and streamed queries over them, and turns
 * exceptions from the database calls into log lines plus an absent, null or failed result. The
 * free functions work on a connection passed in or open one for themselves; OracleWrapper keeps
 * one connection, probes it before a scalar or streamed query and reconnects when the probe fails.
 * A QueryStream runs its query at the first next() and hands out batches until finish() releases
 * its cursor, own connection and lock. A stream made by the wrapper keeps the wrapper's mutex
 * locked until then.
 */
#include "core/oracle.h"

#include <fmt/format.h>

#include <exception>

#include "core/config.h"
#include "core/db/connect_string.h"
#include "util/environment.h"

namespace veltrin {
namespace {

// The pattern drops everything from the first comma on: a stored "Plaza,01" gives "Plaza".
const char* const kHotelQuery =
    "select REGEXP_REPLACE(wuss_value, ',.*') hotelname from wuss where wuss_name = 'Hotelid'";
const char* const kProbeQuery = "SELECT 1 FROM DUAL";

bool is_null(const db::Value& value) { return std::holds_alternative<std::monostate>(value); }

// Text for log lines and the hotel name: the integer 42 gives "42", the double 2.5 gives "2.5",
// and a null or any other type gives "None".
std::string value_text(const db::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) return fmt::format("{}", *number);
  return "None";
}

// Closes a connection that is being dropped; one that cannot be closed (often
// a dead one) is dropped all the same.
void close_quietly(db::Connection& connection) {
  try {
    connection.close();
  } catch (const std::exception&) {
  }
}

// A read that throws is logged and becomes an absent value, so connect() handles it with the same
// test as a setting without a value.
std::optional<std::string> setting(const std::string& key) {
  try {
    return get_config()->get(key);
  } catch (const std::exception& error) {
    get_oracle_logger().error(fmt::format("Cannot read setting {}: {}", key, error.what()));
    return std::nullopt;
  }
}

}  // namespace

void set_nls_lang(const std::string& value) {
  environment::set_variable("NLS_LANG", value);
  get_oracle_logger().info("NLS_LANG set to: " + value);
}

std::unique_ptr<db::Connection> connect(std::optional<std::string> connect_string) {
  ComponentLogger logger = get_oracle_logger();
  // Only an absent argument falls back to the setting; a string that was passed goes to the driver
  // as it is.
  if (!connect_string) {
    connect_string = setting("oracleconnectstring");
    if (!connect_string || connect_string->empty()) {
      logger.error("Oracle connection string not found in settings.ini");
      return nullptr;
    }
  }
  try {
    // This has to come before open_connection(), because NLS_LANG counts only for connections
    // opened after it is set.
    if (auto nls_lang = setting("nls_lang"); nls_lang && !nls_lang->empty())
      set_nls_lang(*nls_lang);
    logger.info("Connecting to Oracle with connection string: " +
                db::without_password(*connect_string));
    std::unique_ptr<db::Connection> connection = db::open_connection(*connect_string);
    logger.info("Oracle connection established successfully");
    // The check only informs: verify_hotel_connection() logs its own failures, and the connection
    // is returned with or without a name.
    if (auto hotel_name = verify_hotel_connection(*connection)) {
      logger.info("Connected to hotel: " + *hotel_name);
    } else {
      logger.warning("Hotel verification failed, but connection remains active");
    }
    return connection;
  } catch (const db::DatabaseError& error) {
    logger.error(fmt::format("Oracle connection failed: {}", error.what()));
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during Oracle connection: {}", error.what()));
  }
  return nullptr;
}

std::optional<std::string> verify_hotel_connection(db::Connection& connection) {
  ComponentLogger logger = get_oracle_logger();
  logger.debug("Verifying hotel connection with query");
  try {
    std::unique_ptr<db::Cursor> cursor = connection.cursor();
    cursor->execute(kHotelQuery);
    std::optional<db::Row> row = cursor->fetchone();
    cursor->close();
    // The null test must come before value_text(), which would otherwise turn a null into a hotel
    // called "None".
    if (row && !row->empty() && !is_null(row->front())) {
      std::string hotel_name = value_text(row->front());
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

std::optional<db::Value> execute_scalar(const std::string& sql, const db::Params& params,
                                        db::Connection* connection) {
  ComponentLogger logger = get_oracle_logger();
  std::unique_ptr<db::Connection> own_connection;
  // A connection passed in is borrowed and left open; one opened here belongs to own_connection
  // and is closed before returning.
  if (connection == nullptr) {
    own_connection = connect();
    if (!own_connection) return std::nullopt;
    connection = own_connection.get();
  }
  std::optional<db::Value> result;
  try {
    std::unique_ptr<db::Cursor> cursor = connection->cursor();
    logger.debug("Executing scalar query: " + sql);
    cursor->execute(sql, params);
    std::optional<db::Row> row = cursor->fetchone();
    cursor->close();
    if (row && !row->empty()) {
      logger.debug("Scalar query result: " + value_text(row->front()));
      // The move comes after the logging because it takes the value out of the row. A null leaves
      // the result absent.
      if (!is_null(row->front())) result = std::move(row->front());
    } else {
      logger.debug("Scalar query returned no results");
    }
  } catch (const db::DatabaseError& error) {
    logger.error(fmt::format("Oracle scalar query failed: {}", error.what()));
    logger.error("SQL: " + sql);
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during scalar query: {}", error.what()));
    logger.error("SQL: " + sql);
  }
  // Reached after a caught failure too, since the handlers above do not return.
  if (own_connection) close_quietly(*own_connection);
  return result;
}

// Runs nothing yet: the query starts at the first next(). The wrapper hands its lock in here, so
// its connection stays reserved for this stream from the start.
QueryStream::QueryStream(std::string sql, std::size_t arraysize, db::Connection* connection,
                         std::unique_lock<std::recursive_mutex> wrapper_lock)
    : logger_(get_oracle_logger()),
      sql_(std::move(sql)),
      arraysize_(arraysize),
      connection_(connection),
      wrapper_lock_(std::move(wrapper_lock)) {}

// Moving keeps connection_ valid, because a moved unique_ptr still points to the same object. The
// source is marked as ended and holds no cursor, connection or lock, so its destructor releases
// nothing. batch_ is not carried over: a batch obtained before the move still belongs to the
// source.
QueryStream::QueryStream(QueryStream&& other) noexcept
    : logger_(std::move(other.logger_)),
      sql_(std::move(other.sql_)),
      arraysize_(other.arraysize_),
      connection_(other.connection_),
      own_connection_(std::move(other.own_connection_)),
      cursor_(std::move(other.cursor_)),
      wrapper_lock_(std::move(other.wrapper_lock_)),
      started_(other.started_),
      ended_(other.ended_),
      failed_(other.failed_) {
  other.ended_ = true;
}

QueryStream::~QueryStream() { finish(); }

// Stands for a wrapper that could not connect: next() gives null at once without calling start(),
// and failed() tells this from an empty result.
QueryStream QueryStream::failed_stream() {
  QueryStream stream("", 0, nullptr);
  stream.ended_ = true;
  stream.failed_ = true;
  return stream;
}

const Batch* QueryStream::next() {
  if (ended_) return nullptr;
  try {
    if (!started_) start();
    // When start() cannot get a connection it ends the stream instead of throwing, and cursor_ is
    // then still null.
    if (ended_) return nullptr;
    if (!cursor_->fetch_into(batch_)) {
      // Finishing here frees the cursor and the lock as soon as the rows run out, even if the
      // caller keeps the stream object.
      finish();
      return nullptr;
    }
    logger_.debug(fmt::format("Yielding batch of {} rows", batch_.size()));
    return &batch_;
  } catch (const db::DatabaseError& error) {
    fail(fmt::format("Oracle stream query failed: {}", error.what()));
  } catch (const std::exception& error) {
    fail(fmt::format("Unexpected error during stream query: {}", error.what()));
  }
  return nullptr;
}

void QueryStream::start() {
  started_ = true;
  if (connection_ == nullptr) {
    own_connection_ = connect();
    if (!own_connection_) {
      failed_ = true;
      finish();
      return;
    }
    // From here on connection_ serves both cases; own_connection_ only marks that finish() has a
    // connection to close.
    connection_ = own_connection_.get();
  }
  cursor_ = connection_->cursor();
  cursor_->set_arraysize(arraysize_);
  logger_.debug(fmt::format("Executing stream query with arraysize {}: {}", arraysize_, sql_));
  cursor_->execute(sql_);
}

// Called from the handlers in next(). failed_ outlives finish(), so the caller can still tell a
// broken sequence from a complete one.
void QueryStream::fail(const std::string& first_line) {
  logger_.error(first_line);
  logger_.error("SQL: " + sql_);
  failed_ = true;
  finish();
}

// May run twice, from next() and again from the destructor: by then the pointers are null and the
// lock is released, so the second run changes nothing.
void QueryStream::finish() {
  ended_ = true;
  try {
    if (cursor_) cursor_->close();
    if (own_connection_) own_connection_->close();
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error closing stream query: {}", error.what()));
  }
  // These steps follow a failed close as well. The cursor goes before the connection it came from,
  // and the lock goes last, so that no other thread uses the wrapper's connection while the cursor
  // exists.
  cursor_.reset();
  own_connection_.reset();
  if (wrapper_lock_.owns_lock()) wrapper_lock_.unlock();
}

QueryStream stream_query(const std::string& sql, std::size_t arraysize,
                         db::Connection* connection) {
  return QueryStream(sql, arraysize, connection);
}

OracleWrapper::OracleWrapper(std::optional<std::string> connect_string)
    : connect_string_(std::move(connect_string)), logger_(get_oracle_logger()) {}

OracleWrapper::~OracleWrapper() {
  if (connection_) close_quietly(*connection_);
}

bool OracleWrapper::connect() {
  std::lock_guard lock(mutex_);
  if (connection_) close_quietly(*connection_);
  // The qualifier is needed because the plain name would find this member. A failed attempt stores
  // null, so no closed connection stays behind.
  connection_ = veltrin::connect(connect_string_);
  return connection_ != nullptr;
}

void OracleWrapper::disconnect() {
  std::lock_guard lock(mutex_);
  if (!connection_) return;
  try {
    connection_->close();
    connection_.reset();
    logger_.info("Oracle connection closed");
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error closing Oracle connection: {}", error.what()));
  }
}

// Having a connection object proves little, so a query is sent through it. A dead connection stays
// held until connect() replaces it.
bool OracleWrapper::is_connected() {
  std::lock_guard lock(mutex_);
  if (!connection_) return false;
  try {
    std::unique_ptr<db::Cursor> cursor = connection_->cursor();
    cursor->execute(kProbeQuery);
    cursor->close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Takes no lock itself: its callers already hold mutex_, so that probe, reconnect and query form
// one step. is_connected() and connect() lock it again, which is why the mutex is recursive.
bool OracleWrapper::ensure_connected() { return is_connected() || connect(); }

std::optional<db::Value> OracleWrapper::execute_scalar(const std::string& sql,
                                                       const db::Params& params) {
  std::lock_guard lock(mutex_);
  if (!ensure_connected()) return std::nullopt;
  return veltrin::execute_scalar(sql, params, connection_.get());
}

QueryStream OracleWrapper::stream_query(const std::string& sql, std::size_t arraysize) {
  std::unique_lock lock(mutex_);
  if (!ensure_connected()) return QueryStream::failed_stream();
  // The lock moves into the stream, so other threads wait until it ends. The making thread can
  // still enter the wrapper, but must not replace or drop the connection while the stream points
  // to it.
  return QueryStream(sql, arraysize, connection_.get(), std::move(lock));
}

std::optional<std::string> OracleWrapper::get_hotel_name() {
  std::lock_guard lock(mutex_);
  if (!is_connected()) return std::nullopt;
  return verify_hotel_connection(*connection_);
}

// The lock covers only the reading of the pointer. Hold lock() around this call and the use of the
// result, or another thread's connect() may destroy the connection in between.
db::Connection* OracleWrapper::connection() {
  std::lock_guard lock(mutex_);
  return connection_.get();
}

std::unique_lock<std::recursive_mutex> OracleWrapper::lock() { return std::unique_lock(mutex_); }

std::unique_ptr<OracleWrapper> create_oracle_wrapper() {
  std::optional<std::string> connect_string;
  try {
    // If this read throws, the string stays absent and the wrapper's connect() looks the setting
    // up at each attempt.
    connect_string = get_config()->get("oracleconnectstring").value_or("");
  } catch (const std::exception& error) {
    get_oracle_logger().error(
        fmt::format("Cannot read setting oracleconnectstring: {}", error.what()));
  }
  return std::make_unique<OracleWrapper>(connect_string);
}

}  // namespace veltrin
