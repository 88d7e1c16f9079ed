#pragma once

// The only road to the PMS database: connections from the settings, the hotel
// check, single values and streamed query results. Failures are logged under
// [ORACLE] and reported as absent or empty results, never raised.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/db/driver.h"
#include "core/logger.h"

namespace veltrin {

using Batch = std::vector<db::Row>;

// Sets NLS_LANG for every connection opened after it.
void set_nls_lang(const std::string& value);

// Opens a connection from `connect_string`, or from the setting
// oracleconnectstring when none is given, and checks the hotel's name.
// Null on failure (logged).
std::unique_ptr<db::Connection> connect(std::optional<std::string> connect_string = std::nullopt);

// The hotel's name from the PMS, or absent when the query fails or gives none.
std::optional<std::string> verify_hotel_connection(db::Connection& connection);

// The first column of the first row, or absent for no row, a null value or a
// failure (logged). Without a connection, one is opened and closed for the call.
std::optional<db::Value> execute_scalar(const std::string& sql, const db::Params& params = {},
                                        db::Connection* connection = nullptr);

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

  // Whether the sequence ended, or will end, by a failure rather than by
  // exhaustion: test it after next() gave null.
  bool failed() const { return failed_; }

 private:
  friend QueryStream stream_query(const std::string&, std::size_t, db::Connection*);
  friend class OracleWrapper;
  QueryStream(std::string sql, std::size_t arraysize, db::Connection* connection,
              std::unique_lock<std::recursive_mutex> wrapper_lock = {});
  static QueryStream failed_stream();
  void start();
  void finish();
  void fail(const std::string& first_line);

  ComponentLogger logger_;
  std::string sql_;
  std::size_t arraysize_ = 1000;
  db::Connection* connection_ = nullptr;
  std::unique_ptr<db::Connection> own_connection_;
  std::unique_ptr<db::Cursor> cursor_;
  Batch batch_;
  std::unique_lock<std::recursive_mutex> wrapper_lock_;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// Streams `sql` over `connection`, or over a connection opened for the stream.
QueryStream stream_query(const std::string& sql, std::size_t arraysize = 1000,
                         db::Connection* connection = nullptr);

// One connection that reconnects when found dead. Every operation holds the
// wrapper's lock, so threads sharing a wrapper never overlap; lock() holds it
// across several direct uses of connection() (one price document, say).
class OracleWrapper {
 public:
  explicit OracleWrapper(std::optional<std::string> connect_string = std::nullopt);
  ~OracleWrapper();
  OracleWrapper(const OracleWrapper&) = delete;
  OracleWrapper& operator=(const OracleWrapper&) = delete;

  // Replaces any held connection by a new one; whether one is now held.
  bool connect();
  void disconnect();
  // Probes the held connection with "SELECT 1 FROM DUAL".
  bool is_connected();

  std::optional<db::Value> execute_scalar(const std::string& sql, const db::Params& params = {});
  // The stream holds the wrapper's lock until it ends or is dropped.
  QueryStream stream_query(const std::string& sql, std::size_t arraysize = 1000);
  // Absent when not connected (opens nothing).
  std::optional<std::string> get_hotel_name();

  // The held connection for direct execute, commit and rollback; null when none.
  db::Connection* connection();
  std::unique_lock<std::recursive_mutex> lock();

  const std::optional<std::string>& connect_string() const { return connect_string_; }

 private:
  bool ensure_connected();

  std::optional<std::string> connect_string_;
  std::unique_ptr<db::Connection> connection_;
  ComponentLogger logger_;
  std::recursive_mutex mutex_;
};

// Connects on entry and disconnects on exit, also when left by an error.
class OracleWrapperScope {
 public:
  explicit OracleWrapperScope(OracleWrapper& wrapper) : wrapper_(wrapper) { wrapper_.connect(); }
  ~OracleWrapperScope() { wrapper_.disconnect(); }
  OracleWrapperScope(const OracleWrapperScope&) = delete;
  OracleWrapperScope& operator=(const OracleWrapperScope&) = delete;

  OracleWrapper& wrapper() { return wrapper_; }

 private:
  OracleWrapper& wrapper_;
};

// A new, unconnected wrapper over the setting oracleconnectstring as it is now.
std::unique_ptr<OracleWrapper> create_oracle_wrapper();

}  // namespace veltrin
