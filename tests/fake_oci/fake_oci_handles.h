#pragma once

// The handles of the fake Oracle client: what each opaque pointer handed to
// the driver really is. Every handle and descriptor counts itself while it
// lives, so a test sees any the driver forgot to free.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/oci/oci_types.h"

namespace veltrin::fake_oci {

using namespace db::oci;

extern std::atomic<int> live_handles;
extern std::atomic<int> fetch_calls;
extern std::atomic<int> lob_reads;
extern std::atomic<int> round_trips;
extern std::atomic<int> round_trip_delay_us;

struct Handle {
  explicit Handle(ub4 kind) : type(kind) { ++live_handles; }
  virtual ~Handle() { --live_handles; }
  ub4 type;
};

struct Env : Handle {
  Env() : Handle(kHandleEnv) {}
  bool utf8 = true;            // texts leave as UTF-8, else non-ASCII becomes '?'
  bool decimal_comma = false;  // numbers as text use ',' (the territory of NLS_LANG)
};

struct Error : Handle {
  Error() : Handle(kHandleError) {}
  int code = 0;
  std::string message;  // as the client gives it: "ORA-NNNNN: text\n"
  ub4 row_offset = 0;   // the failing row of the last array DML
};

struct Service : Handle {
  Service(Env* owner, std::unique_ptr<db::Connection> opened)
      : Handle(kHandleSvcCtx), env(owner), connection(std::move(opened)) {}
  Env* env;
  std::unique_ptr<db::Connection> connection;
  std::atomic<bool> dropped{false};
  bool read_only = false;  // SET TRANSACTION READ ONLY until commit or rollback
};

// A value, or with an array execute the first of an array of them, each
// `size` bytes apart; texts of an array have their lengths in `lengths`.
struct Bind {
  void* value;
  sb4 size;
  ub2 type;
  sb2* indicator;
  ub2* lengths;
};

struct Define {
  char* value;
  sb4 width;
  ub2 type;
  sb2* indicator;
  ub2* length;
  ub2* code;
};

// A column as the fake describes it, judged from the first rows.
struct Column {
  ub2 type = kTypeChr;
  ub2 size = 0;
};

struct Stmt : Handle {
  Stmt(Service* owner, std::string text)
      : Handle(kHandleStmt), service(owner), sql(std::move(text)) {}
  Service* service;
  std::string sql;
  ub2 statement_type = 0;
  ub4 prefetch = 1;
  ub4 rows_fetched = 0;
  ub4 row_count = 0;  // rows the last execute finished
  std::map<ub4, std::unique_ptr<Bind>> binds;
  std::map<ub4, std::unique_ptr<Define>> defines;
  std::unique_ptr<db::Cursor> cursor;
  std::vector<Column> columns;
  std::deque<db::Row> ahead;                 // rows read from the database, not yet fetched
  std::optional<std::string> pending_error;  // raised once `ahead` is drained
  bool done = false;
};

struct Param : Handle {
  explicit Param(Column described) : Handle(kDescriptorParam), column(std::move(described)) {}
  Column column;
};

struct Lob : Handle {
  Lob() : Handle(kDescriptorLob) {}
  std::string text;
};

}  // namespace veltrin::fake_oci
