#pragma once

// A query's rows streamed in batches, over a given connection or one of its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/oracle_connection.h"
#include "util/result.h"

namespace veltrin {

using Batch = std::vector<db::Row>;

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

}  // namespace veltrin
