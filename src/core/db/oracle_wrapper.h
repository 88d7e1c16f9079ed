#pragma once

// The one connection that reconnects when found dead, and the sessions that
// keep its users from overlapping.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/db/oracle_connection.h"
#include "core/db/query_stream.h"
#include "util/result.h"

namespace veltrin {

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
