#pragma once

#include <sqlite3.h>

#include <string>

namespace veltrin::test {

// A SQLite file opened directly, beside the sandbox driver, to give a test or
// a benchmark its starting data or to look at what the driver wrote. Waits up
// to five seconds for another connection's lock. Every failure throws
// std::runtime_error naming the file and SQLite's message.
class RawSqlite {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create };

  explicit RawSqlite(const std::string& file, Mode mode = Mode::ReadWrite);
  ~RawSqlite();
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  // Runs statements that return no rows.
  void exec(const std::string& sql);

  // The first column of the first row of `sql` as text; empty when there is
  // no row or the value is NULL.
  std::string scalar_text(const std::string& sql);

  // For work the two calls above do not cover; stays owned by this object.
  sqlite3* handle() const { return handle_; }

 private:
  [[noreturn]] void fail(const std::string& action) const;

  std::string file_;
  sqlite3* handle_ = nullptr;
};

}  // namespace veltrin::test
