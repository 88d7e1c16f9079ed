/*
 * Shares one database connection between threads by making each use go through a session that
 * holds the wrapper's mutex. The wrapper's own methods take a session for one call, while a stream
 * carries its session along and keeps the wrapper locked until it finishes. Scalar queries and
 * streams first probe the connection and replace it when the probe fails. The holder's thread id
 * is kept beside the mutex, so a second request from the same thread throws and does not block on
 * itself.
 */
#include "core/db/oracle_wrapper.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

namespace veltrin {
namespace {

const char* const kProbeQuery = "SELECT 1 FROM DUAL";

}  // namespace

// The check reads the member because the parameter has already been moved from by the time the
// body runs.
OracleWrapper::OracleWrapper(std::optional<std::string> connect_string,
                             OracleEnvironment environment)
    : connect_string_(std::move(connect_string)), environment_(std::move(environment)) {
  if (!environment_.settings) throw std::invalid_argument("The Oracle layer needs the settings");
}

// Takes no session, so all sessions and streams of this wrapper must be gone before it is
// destroyed.
OracleWrapper::~OracleWrapper() {
  if (connection_) close_quietly(*connection_);
}

OracleSession OracleWrapper::session() { return OracleSession(*this); }

Result<void> OracleWrapper::connect() { return session().connect(); }

void OracleWrapper::disconnect() { session().disconnect(); }

bool OracleWrapper::is_connected() { return session().is_connected(); }

Result<db::Value> OracleWrapper::execute_scalar(const std::string& sql,
                                                               const db::Params& params) {
  return session().execute_scalar(sql, params);
}

QueryStream OracleWrapper::stream_query(const std::string& sql, std::size_t arraysize) {
  // The session lives on the heap so that its ownership can pass to the stream. When connecting
  // fails it is dropped on return, which frees the wrapper at once.
  auto held = std::make_unique<OracleSession>(session());
  if (Result<void> connected = held->ensure_connected(); !connected)
    return QueryStream::failed_stream(environment_, connected.failure());
  // Fetched before the call below, because the order in which arguments are evaluated is not fixed
  // and held may already be empty.
  db::Connection* connection = held->connection();
  return QueryStream(sql, arraysize, connection, environment_, std::move(held));
}

QueryStream OracleWrapper::stream_read_only_query(const std::string& sql, std::size_t arraysize) {
  QueryStream stream = stream_query(sql, arraysize);
  // Setting the flag after construction is early enough: the statement is not run until the first
  // next().
  stream.read_only_ = true;
  return stream;
}

std::optional<std::string> OracleWrapper::get_hotel_name() { return session().get_hotel_name(); }

OracleSession::OracleSession(OracleWrapper& wrapper) : wrapper_(&wrapper) {
  // Reading the holder without the mutex is sound, since only this thread ever stores its own id;
  // another thread's id or an empty one just leads to the wait below. Locking a std::mutex twice
  // from one thread is undefined, so the test has to come first.
  if (wrapper.holder_.load() == std::this_thread::get_id())
    throw std::logic_error(
        "This thread already holds the Oracle wrapper (an open session or a live stream)");
  lock_ = std::unique_lock(wrapper.mutex_);
  wrapper.holder_.store(std::this_thread::get_id());
}

// The holder id needs no change, as the session still serves the same thread. The moved-from lock
// owns nothing, so the other destructor leaves the id alone.
OracleSession::OracleSession(OracleSession&& other) noexcept
    : wrapper_(other.wrapper_), lock_(std::move(other.lock_)) {}

OracleSession::~OracleSession() {
  // The id is cleared while the mutex is still held, since lock_ is released only after this body.
  // The other way round, this could wipe the id of the next holder.
  if (lock_.owns_lock()) wrapper_->holder_.store(std::thread::id());
}

Result<void> OracleSession::connect() {
  std::unique_ptr<db::Connection>& connection = wrapper_->connection_;
  // The old connection goes before the new one is tried, so a failed attempt leaves the wrapper
  // with none.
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
    // Runs only if close() did not throw, which is how a connection that fails to close stays
    // held.
    connection.reset();
    logger.info("Oracle connection closed");
  } catch (const std::exception& error) {
    logger.error(fmt::format("Error closing Oracle connection: {}", error.what()));
  }
}

bool OracleSession::is_connected() {
  db::Connection* connection = wrapper_->connection_.get();
  if (connection == nullptr) return false;
  try {
    std::unique_ptr<db::Cursor> cursor = connection->cursor();
    cursor->execute(kProbeQuery);
    cursor->close();
    return true;
  } catch (const std::exception&) {
    // Any error counts as not connected, but the connection object is kept; connect() replaces it
    // later.
    return false;
  }
}

Result<void> OracleSession::ensure_connected() {
  if (is_connected()) return {};
  return connect();
}

Result<db::Value> OracleSession::execute_scalar(const std::string& sql,
                                                               const db::Params& params) {
  // The probe runs before every scalar query, so each costs an extra round trip but does not start
  // on a connection already known to be dead.
  if (Result<void> connected = ensure_connected(); !connected) return connected.failure();
  return veltrin::execute_scalar(sql, params, connection(), wrapper_->environment_);
}

std::optional<std::string> OracleSession::get_hotel_name() {
  if (!is_connected()) return std::nullopt;
  return verify_hotel_connection(*connection(), wrapper_->environment_);
}

std::unique_ptr<OracleWrapper> create_oracle_wrapper(const OracleEnvironment& environment) {
  if (!environment.settings) throw std::invalid_argument("The Oracle layer needs the settings");
  std::optional<std::string> connect_string;
  try {
    // The string is read once here and kept, so later changes to the setting do not reach this
    // wrapper unless this read threw.
    connect_string = environment.settings->get("oracleconnectstring").value_or("");
  } catch (const std::exception&) {
    // Left unset: each connection then reads the setting again and logs why it cannot.
  }
  return std::make_unique<OracleWrapper>(connect_string, environment);
}

}  // namespace veltrin
