#pragma once

// The only road to the PMS database: connections from the settings, the hotel
// check, single values and streamed query results. Failures are logged under
// [ORACLE] and returned with the database's own text (the ORA- message),
// never raised; a connect string's password never reaches a reason.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/open_connection.h"
#include "core/log/logger.h"
#include "core/settings/config.h"
#include "util/result.h"

namespace veltrin {

using Batch = std::vector<db::Row>;

// What this layer takes from the rest of the program: the program's own
// settings and log, or a test's.
struct OracleEnvironment {
  // Required. Read at each connection: oracleconnectstring (when no string is
  // given) and nls_lang.
  std::shared_ptr<Config> settings;
  // Opens a connection from a connect string; raises db::DatabaseError.
  std::function<std::unique_ptr<db::Connection>(const std::string&)> open = db::open_connection;
  ComponentLogger logger{"ORACLE"};
};

// `environment` over the settings store `settings`: the parts that own a store
// hand it to the database layer they use.
OracleEnvironment with_settings(OracleEnvironment environment, std::shared_ptr<Config> settings);

// Sets NLS_LANG for every connection opened after it and logs it. The
// environment is written under one lock and only when the value differs; a
// write the system refuses is logged as an error.
void set_nls_lang(const std::string& value, const OracleEnvironment& environment);

// Opens a connection from `connect_string`, or from the setting
// oracleconnectstring when none is given, and checks the hotel's name (a
// failed check leaves the connection usable). Fails bad_input without a
// connect string, else with the database's message (logged).
Result<std::unique_ptr<db::Connection>> connect(std::optional<std::string> connect_string,
                                                const OracleEnvironment& environment);

// The hotel's name from the PMS, or absent when the query fails or gives none.
std::optional<std::string> verify_hotel_connection(db::Connection& connection,
                                                   const OracleEnvironment& environment);

// The first column of the first row, null (monostate) for no row or a null
// value; or the failure (logged). Without a connection, one is opened and closed for
// the call.
Result<db::Value> execute_scalar(const std::string& sql, const db::Params& params,
                                                db::Connection* connection,
                                                const OracleEnvironment& environment);

class OracleSession;

// A query's rows in batches, produced lazily. The cursor (and a connection the
// stream opened itself) is closed when the stream ends or is dropped. A stream
// belongs to the thread that made it.
class QueryStream {
 public:
  QueryStream(QueryStream&&) noexcept;
  QueryStream& operator=(QueryStream&&) = delete;
  ~QueryStream();

  // The next batch of at most the array size rows, never empty; null once the
  // sequence has ended, by exhaustion or by failure. The batch stays valid
  // until the next call; its storage is reused.
  const Batch* next();

  // Whether the sequence ended, or will end, by exhaustion (ok) or by a
  // failure, with the database's message: test it after next() gave null.
  Result<void> outcome() const;

 private:
  friend QueryStream stream_query(const std::string&, std::size_t, db::Connection*,
                                  const OracleEnvironment&);
  friend class OracleWrapper;
  QueryStream(std::string sql, std::size_t arraysize, db::Connection* connection,
              const OracleEnvironment& environment, std::unique_ptr<OracleSession> session = {});
  static QueryStream failed_stream(const OracleEnvironment& environment, Failure failure);
  void start();
  void finish();
  void fail(const std::string& first_line, Failure failure);

  OracleEnvironment environment_;
  std::string sql_;
  std::size_t arraysize_ = 1000;
  db::Connection* connection_ = nullptr;
  std::unique_ptr<db::Connection> own_connection_;
  std::unique_ptr<db::Cursor> cursor_;
  Batch batch_;
  std::unique_ptr<OracleSession> session_;  // a wrapper's stream holds the wrapper
  bool started_ = false;
  bool ended_ = false;
  bool read_only_ = false;
  std::optional<Failure> failure_;
};

// Streams `sql` over `connection`, or over a connection opened for the stream.
QueryStream stream_query(const std::string& sql, std::size_t arraysize, db::Connection* connection,
                         const OracleEnvironment& environment);

// One connection that reconnects when found dead. Every use holds the
// wrapper's lock through an OracleSession, so threads sharing a wrapper never
// overlap. A thread that holds a session (or a live stream of the wrapper)
// and asks the wrapper for another gets std::logic_error rather than a
// deadlock or a connection closed under its own feet.
class OracleWrapper {
 public:
  // With no connect string, each connection reads the setting oracleconnectstring.
  OracleWrapper(std::optional<std::string> connect_string, OracleEnvironment environment);
  ~OracleWrapper();
  OracleWrapper(const OracleWrapper&) = delete;
  OracleWrapper& operator=(const OracleWrapper&) = delete;

  // Waits for other threads' uses to end, then holds the wrapper until the
  // session goes. A use that spans several calls (one price document: its
  // calls, then commit or rollback) takes one session for its whole length.
  OracleSession session();

  // Each of these is one short session.
  Result<void> connect();
  void disconnect();
  bool is_connected();
  Result<db::Value> execute_scalar(const std::string& sql,
                                                  const db::Params& params = {});
  // The stream holds the wrapper until it ends or is dropped.
  QueryStream stream_query(const std::string& sql, std::size_t arraysize = 1000);
  // Like stream_query for a statement from outside the program: one query,
  // run so that it cannot change anything; anything else fails the stream.
  QueryStream stream_read_only_query(const std::string& sql, std::size_t arraysize = 1000);
  std::optional<std::string> get_hotel_name();

  const std::optional<std::string>& connect_string() const { return connect_string_; }

 private:
  friend class OracleSession;

  std::optional<std::string> connect_string_;
  OracleEnvironment environment_;
  std::unique_ptr<db::Connection> connection_;
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};

// One thread's hold on an OracleWrapper; the connection is reached only
// through it. Move-only; it serves the thread that took it.
class OracleSession {
 public:
  OracleSession(OracleSession&& other) noexcept;
  OracleSession& operator=(OracleSession&&) = delete;
  ~OracleSession();

  // Replaces any held connection by a new one; the failure when none is now held.
  Result<void> connect();
  // Closes and forgets the held connection ("Oracle connection closed"); a
  // connection that fails to close is logged and kept.
  void disconnect();
  // Probes the held connection with "SELECT 1 FROM DUAL".
  bool is_connected();
  // The reconnect rule: a held connection that answers the probe, or a new
  // one; the failure to connect when no connection is now held.
  Result<void> ensure_connected();

  // The held connection for direct execute, commit and rollback; null when none.
  db::Connection* connection() { return wrapper_->connection_.get(); }

  // After the reconnect rule; fails when no connection could be had.
  Result<db::Value> execute_scalar(const std::string& sql,
                                                  const db::Params& params = {});
  // Absent when not connected (opens nothing).
  std::optional<std::string> get_hotel_name();

 private:
  friend class OracleWrapper;
  explicit OracleSession(OracleWrapper& wrapper);

  OracleWrapper* wrapper_;
  std::unique_lock<std::mutex> lock_;
};

// Connects on entry and disconnects on exit, also when left by an error.
class OracleWrapperScope {
 public:
  // The connection's outcome is not looked at: a use without one fails on its own.
  explicit OracleWrapperScope(OracleWrapper& wrapper) : wrapper_(wrapper) {
    (void)wrapper_.connect();
  }
  ~OracleWrapperScope() { wrapper_.disconnect(); }
  OracleWrapperScope(const OracleWrapperScope&) = delete;
  OracleWrapperScope& operator=(const OracleWrapperScope&) = delete;

  OracleWrapper& wrapper() { return wrapper_; }

 private:
  OracleWrapper& wrapper_;
};

// A new, unconnected wrapper over the setting oracleconnectstring as it is
// now. When the setting cannot be read, the wrapper reads it again at each
// connection, which logs why it cannot.
std::unique_ptr<OracleWrapper> create_oracle_wrapper(const OracleEnvironment& environment);

}  // namespace veltrin
