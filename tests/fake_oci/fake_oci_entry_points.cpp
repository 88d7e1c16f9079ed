// The entry points of the fake Oracle client. Sessions are PMS sandbox
// connections: the DSN "sandbox:FILE" opens FILE, any other DSN is unknown.
// Every failure is reported as the real client does: a status, and the
// message waiting on the error handle.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/db/driver/connect_string.h"
#include "core/db/sandbox/sandbox_driver.h"
#include "fake_oci_controls.h"
#include "fake_oci_handles.h"
#include "fake_oci_values.h"

namespace veltrin::fake_oci {

std::atomic<int> live_handles{0};
std::atomic<int> fetch_calls{0};
std::atomic<int> lob_reads{0};
std::atomic<int> round_trips{0};
std::atomic<int> round_trip_delay_us{0};

namespace {

// Guards the set of open sessions, not the sessions themselves. The dropped flag is atomic because
// calls on a session read it without taking this lock.
std::mutex services_mutex;
std::set<Service*> services;

// A failure of the client or the database, as "ORA-NNNNN: text".
struct Failure {
  // Not derived from std::exception, so guarded needs a separate catch for it.
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Parsing stops at the colon and leading zeros do not matter: "ORA-03113: end-of-file" gives 3113.
// A message without the prefix gives 0.
int code_of(const std::string& message) {
  return message.rfind("ORA-", 0) == 0 ? std::atoi(message.c_str() + 4) : 0;
}

// Runs `body`; a failure is left on the error handle and reported as OCI_ERROR.
template <typename Body>
sword guarded(OCIError* error_handle, Body body) {
  // Entry points that can fail run their work in here, so that these exceptions do not escape into
  // a caller that expects a status. The body's own status passes through unchanged. With a null
  // error handle the body still runs, but a failure can then be told only as an invalid handle,
  // without its text.
  std::string message;
  try {
    return body();
  } catch (const Failure& failure) {
    message = failure.message;
  } catch (const std::exception& failure) {  // the sandbox's DatabaseError among them
    message = failure.what();
  }
  if (error_handle == nullptr) return kInvalidHandle;
  auto* error = reinterpret_cast<Error*>(error_handle);
  error->code = code_of(message);
  error->message = message + "\n";
  return kError;
}

// A call that a real client makes across the network to the server.
void cross_network() {
  ++round_trips;
  if (int delay = round_trip_delay_us; delay > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
}

// Called before a session is used, so that a dropped one fails without touching the sandbox
// connection behind it.
void check_alive(const Service& service) {
  if (service.dropped) fail("ORA-03113: end-of-file on communication channel");
}

// Leading blanks and opening parentheses are skipped, so "(select 1" gives "SELECT". For text with
// nothing else in it the search returns npos, the loop does not start and the word is empty.
std::string upper_first_word(const std::string& sql) {
  std::size_t start = sql.find_first_not_of(" \t\r\n(");
  std::string word;
  for (std::size_t i = start; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]));
       ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
  return word;
}

// A first word outside the table gives 0, which the execute call treats as a statement that is not
// a query. WITH shares the number of SELECT because it returns rows too.
ub2 statement_type(const std::string& sql) {
  static const std::map<std::string, ub2> kTypes = {
      {"SELECT", 1}, {"WITH", 1},  {"UPDATE", 2}, {"DELETE", 3},  {"INSERT", 4}, {"CREATE", 5},
      {"DROP", 6},   {"ALTER", 7}, {"BEGIN", 8},  {"DECLARE", 9}, {"CALL", 10}};
  auto found = kTypes.find(upper_first_word(sql));
  return found == kTypes.end() ? 0 : found->second;
}

// Blanks are dropped and letters raised before comparing, so " set transaction\n read only"
// matches. Anything extra, such as a trailing semicolon, does not.
bool is_set_read_only(const std::string& sql) {
  std::string words;
  for (char c : sql)
    if (!std::isspace(static_cast<unsigned char>(c)))
      words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return words == "SETTRANSACTIONREADONLY";
}

// The value of row `row` (from 0) of an array bind; row 0 of a single value.
db::Value bound_value(const Bind& bind, std::size_t row) {
  if (bind.indicator != nullptr && bind.indicator[row] == kIndicatorNull) return std::monostate();
  const char* element = static_cast<const char*>(bind.value) + row * static_cast<std::size_t>(bind.size);
  if (bind.type == kTypeInt && bind.size == 8) return *reinterpret_cast<const std::int64_t*>(element);
  if (bind.type == kTypeBDouble && bind.size == 8) return *reinterpret_cast<const double*>(element);
  if (bind.type == kTypeChr) {
    std::size_t length = bind.lengths ? bind.lengths[row] : static_cast<std::size_t>(bind.size);
    if (length > static_cast<std::size_t>(bind.size))
      fail("ORA-01460: unimplemented or unreasonable conversion requested (a length beyond its buffer)");
    if (length == 0) return std::monostate();  // Oracle's empty text is NULL
    return std::string(element, length);
  }
  fail("ORA-01036: illegal variable name/number (unsupported bind type " +
       std::to_string(bind.type) + ")");
}

db::Params bound_params(const Stmt& stmt, std::size_t row) {
  db::Params params;
  for (const auto& [position, bind] : stmt.binds) {
    if (position != params.size() + 1) fail("ORA-01008: not all variables bound");
    params.push_back(bound_value(*bind, row));
  }
  return params;
}

bool is_dml(ub2 statement_type) { return statement_type >= 2 && statement_type <= 4; }

// Runs every row in order through the sandbox's array execute; as the real
// client without batch errors, it stops at the first failing row and tells
// which it was.
void execute_rows(Stmt& stmt, ub4 iterations, Error& error) {
  std::vector<db::Params> rows;
  for (ub4 row = 0; row < iterations; ++row) rows.push_back(bound_params(stmt, row));
  try {
    stmt.service->connection->cursor()->execute_many(stmt.sql, rows);
    stmt.row_count = iterations;
  } catch (const db::RowError& failed) {
    stmt.row_count = static_cast<ub4>(failed.row());
    error.row_offset = is_dml(stmt.statement_type) ? static_cast<ub4>(failed.row()) : 0;
    throw;
  }
}

// Reads up to `count` rows of the query into `ahead`; a failure waits there
// until the rows before it have been fetched.
void read_ahead(Stmt& stmt, std::size_t count) {
  try {
    // Stops once `count` rows are waiting, so rows left over from an earlier call count towards
    // it. The cursor is not asked again after its end or a failure, since both set `done`.
    while (!stmt.done && stmt.ahead.size() < count) {
      std::optional<db::Row> row = stmt.cursor->fetchone();
      if (!row) {
        stmt.done = true;
      } else {
        stmt.ahead.push_back(std::move(*row));
      }
    }
  } catch (const db::DatabaseError& error) {
    stmt.done = true;
    stmt.pending_error = error.what();
  }
}

void execute_query(Stmt& stmt, const db::Params& params) {
  stmt.cursor = stmt.service->connection->cursor();
  // The read-only call takes no parameters, so a query with binds goes through the ordinary
  // execute even inside a read-only transaction.
  if (stmt.service->read_only && params.empty()) {
    stmt.cursor->execute_read_only(stmt.sql);
  } else {
    stmt.cursor->execute(stmt.sql, params);
  }
  // At least one row is read even with a prefetch of 0, because the column types are judged from
  // the rows waiting here. A failure while reading them does not fail the execute; it surfaces in
  // a later fetch.
  read_ahead(stmt, std::max<std::size_t>(stmt.prefetch, 1));
  stmt.columns = describe(stmt.ahead);
}

// Writes one value into row `row` of a define's arrays; false when cut short.
bool write_value(const Define& define, std::size_t row, const db::Value& value, const Env& env) {
  // Indicator, length and code are arrays with one element per row, while values lie `width` bytes
  // apart: with width 100, row 3 starts at byte 300.
  sb2* indicator = define.indicator + row;
  ub2* length = define.length + row;
  ub2* code = define.code + row;
  char* slot = define.value + row * static_cast<std::size_t>(define.width);
  *code = 0;
  *length = 0;
  if (std::holds_alternative<std::monostate>(value)) {
    *indicator = kIndicatorNull;
    return true;
  }
  *indicator = 0;
  std::string text = client_text(value, env);
  // For a CLOB the slot holds a pointer to a descriptor the caller allocated. The text is parked
  // there and handed out later by OCILobRead2, so the width does not limit it.
  if (define.type == kTypeClob) {
    (*reinterpret_cast<Lob**>(slot))->text = text;
    return true;
  }
  if (define.type != kTypeChr) fail("ORA-00932: inconsistent datatypes");
  // A text of 5 bytes in a slot of 3 leaves 3 bytes, length 3 and indicator 5, which tells the
  // caller the full size. The indicator is capped at 32767, the largest value its type holds. The
  // cut counts bytes and may fall inside a UTF-8 character.
  if (text.size() > static_cast<std::size_t>(define.width)) {
    std::memcpy(slot, text.data(), static_cast<std::size_t>(define.width));
    *length = static_cast<ub2>(define.width);
    *indicator = static_cast<sb2>(std::min<std::size_t>(text.size(), 32767));
    *code = kCodeTruncated;
    return false;
  }
  std::memcpy(slot, text.data(), text.size());
  *length = static_cast<ub2>(text.size());
  return true;
}

// T decides how many bytes are written through the untyped pointer, so it must match the variable
// the caller passes for that attribute.
template <typename T>
sword give(void* value, ub4* size, T attribute) {
  *static_cast<T*>(value) = attribute;
  if (size != nullptr) *size = sizeof(T);
  return kSuccess;
}

sword end_transaction(OCISvcCtx* service_handle, OCIError* error, void (db::Connection::*end)()) {
  auto* service = reinterpret_cast<Service*>(service_handle);
  cross_network();
  return guarded(error, [&] {
    check_alive(*service);
    (service->connection.get()->*end)();
    service->read_only = false;
    return kSuccess;
  });
}

}  // namespace
}  // namespace veltrin::fake_oci

namespace db = veltrin::db;
using namespace veltrin::fake_oci;
using veltrin::db::oci::OCIBind;
using veltrin::db::oci::OCIDefine;
using veltrin::db::oci::OCIEnv;
using veltrin::db::oci::OCIError;
using veltrin::db::oci::OCILobLocator;
using veltrin::db::oci::OCIStmt;
using veltrin::db::oci::OCISvcCtx;

extern "C" {

sword OCIEnvNlsCreate(OCIEnv** env, ub4, void*, MallocFn, ReallocFn, FreeFn, std::size_t, void**,
                      ub2 charset, ub2 ncharset) {
  // The two character sets must be given together or both left at 0, in which case NLS_LANG
  // decides.
  if ((charset == 0) != (ncharset == 0)) return kError;
  auto* created = new Env();
  const char* nls_lang = std::getenv("NLS_LANG");
  std::string setting = nls_lang ? nls_lang : "AMERICAN_AMERICA.US7ASCII";
  // NLS_LANG reads LANGUAGE_TERRITORY.CHARSET. "GERMAN_GERMANY.AL32UTF8" gives "GERMAN_GERMANY"
  // and then "GERMANY", so numbers take a comma. Without an underscore, npos + 1 wraps to 0 and
  // the whole name is kept.
  std::string territory = setting.substr(0, setting.find('.'));
  territory = territory.substr(territory.find('_') + 1);
  created->decimal_comma = territory == "RUSSIA" || territory == "GERMANY";
  std::string character_set =
      setting.find('.') == std::string::npos ? "US7ASCII" : setting.substr(setting.find('.') + 1);
  // An explicit character set overrides the one in NLS_LANG; the territory is taken from the
  // variable either way.
  created->utf8 = charset == kCharsetAl32Utf8 ||
                  (charset == 0 && (character_set == "AL32UTF8" || character_set == "UTF8"));
  *env = reinterpret_cast<OCIEnv*>(created);
  return kSuccess;
}

sword OCIHandleAlloc(const void*, void** handle, ub4 type, std::size_t, void**) {
  // Error handles are the one kind allocated here. Environments, sessions and statements come from
  // their own calls.
  if (type != kHandleError) return kInvalidHandle;
  *handle = new Error();
  return kSuccess;
}

sword OCIHandleFree(void* handle, ub4 type) {
  auto* owned = static_cast<Handle*>(handle);
  // The type is compared before deleting, so freeing a handle under the wrong type is refused and
  // leaves it alive and counted. The virtual destructor lets one function free every kind.
  if (owned == nullptr || owned->type != type) return kInvalidHandle;
  delete owned;
  return kSuccess;
}

sword OCIDescriptorAlloc(const void*, void** descriptor, ub4 type, std::size_t, void**) {
  if (type != kDescriptorLob) return kInvalidHandle;
  *descriptor = new Lob();
  return kSuccess;
}

// Descriptors derive from Handle as well, so the same check and delete serve them.
sword OCIDescriptorFree(void* descriptor, ub4 type) { return OCIHandleFree(descriptor, type); }

sword OCILogon2(OCIEnv* env, OCIError* error, OCISvcCtx** service, const OraText* user,
                ub4 user_length, const OraText* password, ub4 password_length, const OraText* dsn,
                ub4 dsn_length, ub4) {
  cross_network();
  return guarded(error, [&] {
    std::string name(reinterpret_cast<const char*>(dsn), dsn_length);
    const std::string prefix = veltrin::db::kSandboxPrefix;
    if (name.rfind(prefix, 0) != 0)
      fail("ORA-12154: TNS:could not resolve the connect identifier specified");
    auto* created =
        new Service(reinterpret_cast<Env*>(env),
                    veltrin::db::open_sandbox_connection(
                        std::string(reinterpret_cast<const char*>(user), user_length),
                        std::string(reinterpret_cast<const char*>(password), password_length),
                        name.substr(prefix.size())));
    std::lock_guard lock(services_mutex);
    services.insert(created);
    *service = reinterpret_cast<OCISvcCtx*>(created);
    return kSuccess;
  });
}

sword OCILogoff(OCISvcCtx* service_handle, OCIError* error) {
  auto* service = reinterpret_cast<Service*>(service_handle);
  cross_network();
  bool dropped = service->dropped;
  {
    std::lock_guard lock(services_mutex);
    services.erase(service);
  }
  delete service;
  return guarded(error, [&] {
    if (dropped) fail("ORA-03114: not connected to ORACLE");
    return kSuccess;
  });
}

sword OCIStmtPrepare2(OCISvcCtx* service, OCIStmt** stmt, OCIError*, const OraText* sql,
                      ub4 sql_length, const OraText*, ub4, ub4, ub4) {
  // The SQL is copied and sorted by its first word, but not run or parsed, so a syntax error
  // appears at execute.
  auto* created = new Stmt(reinterpret_cast<Service*>(service),
                           std::string(reinterpret_cast<const char*>(sql), sql_length));
  created->statement_type = statement_type(created->sql);
  *stmt = reinterpret_cast<OCIStmt*>(created);
  return kSuccess;
}

sword OCIStmtRelease(OCIStmt* stmt, OCIError*, const OraText*, ub4, ub4) {
  return OCIHandleFree(stmt, kHandleStmt);
}

sword OCIBindByPos(OCIStmt* stmt_handle, OCIBind** bind, OCIError*, ub4 position, void* value,
                   sb4 size, ub2 type, void* indicator, ub2* length, ub2*, ub4, ub4*, ub4) {
  auto* stmt = reinterpret_cast<Stmt*>(stmt_handle);
  auto& slot = stmt->binds[position];
  slot = std::make_unique<Bind>(Bind{value, size, type, static_cast<sb2*>(indicator), length});
  *bind = reinterpret_cast<OCIBind*>(slot.get());
  return kSuccess;
}

sword OCIStmtExecute(OCISvcCtx*, OCIStmt* stmt_handle, OCIError* error, ub4 iterations, ub4,
                     const void*, void*, ub4) {
  auto* stmt = reinterpret_cast<Stmt*>(stmt_handle);
  cross_network();
  stmt->row_count = 0;
  return guarded(error, [&] {
    Service& service = *stmt->service;
    check_alive(service);
    bool query = stmt->statement_type == kStmtSelect;
    if (!query && iterations == 0) fail("ORA-24333: zero iteration count");
    if (!query && iterations > 1) {
      if (service.read_only)
        fail(
            "ORA-01456: may not perform insert/delete/update operation inside a READ ONLY "
            "transaction");
      execute_rows(*stmt, iterations, *reinterpret_cast<Error*>(error));
      return kSuccess;
    }
    db::Params params = bound_params(*stmt, 0);
    if (is_set_read_only(stmt->sql)) {
      service.read_only = true;
    } else if (query) {
      execute_query(*stmt, params);
    } else {
      if (service.read_only)
        fail(
            "ORA-01456: may not perform insert/delete/update operation inside a READ ONLY "
            "transaction");
      service.connection->cursor()->execute(stmt->sql, params);
      stmt->row_count = 1;
    }
    return kSuccess;
  });
}

sword OCIDefineByPos(OCIStmt* stmt_handle, OCIDefine** define, OCIError* error, ub4 position,
                     void* value, sb4 size, ub2 type, void* indicator, ub2* length, ub2* code,
                     ub4) {
  auto* stmt = reinterpret_cast<Stmt*>(stmt_handle);
  return guarded(error, [&] {
    // Positions count from 1. The columns are filled by the execute, so a define made before it is
    // refused.
    if (position == 0 || position > stmt->columns.size())
      fail("ORA-01007: variable not in select list");
    auto& slot = stmt->defines[position];
    slot = std::make_unique<Define>(
        Define{static_cast<char*>(value), size, type, static_cast<sb2*>(indicator), length, code});
    *define = reinterpret_cast<OCIDefine*>(slot.get());
    return kSuccess;
  });
}

sword OCIStmtFetch2(OCIStmt* stmt_handle, OCIError* error, ub4 rows, ub2, sb4, ub4) {
  auto* stmt = reinterpret_cast<Stmt*>(stmt_handle);
  ++fetch_calls;
  stmt->rows_fetched = 0;
  return guarded(error, [&] {
    check_alive(*stmt->service);
    if (!stmt->cursor) fail("ORA-24338: statement handle not executed");
    if (stmt->defines.size() != stmt->columns.size())
      fail("ORA-24374: define not done before fetch or execute and fetch");
    // Rows prefetched with the execute or an earlier fetch are at hand already.
    if (stmt->ahead.size() < rows && !stmt->done) {
      cross_network();
      read_ahead(*stmt, std::max<std::size_t>(rows, stmt->prefetch));
    }
    bool complete = true;
    while (stmt->rows_fetched < rows && !stmt->ahead.empty()) {
      const db::Row& row = stmt->ahead.front();
      for (const auto& [position, define] : stmt->defines)
        complete =
            write_value(*define, stmt->rows_fetched, row[position - 1], *stmt->service->env) &&
            complete;
      stmt->ahead.pop_front();
      ++stmt->rows_fetched;
    }
    if (stmt->rows_fetched < rows && stmt->pending_error) {
      std::string message = *stmt->pending_error;
      stmt->pending_error.reset();
      fail(message);
    }
    if (!complete) {
      // Delivered all the same, with a warning; the column codes tell which value.
      auto* warning = reinterpret_cast<Error*>(error);
      warning->code = 24345;
      warning->message = "ORA-24345: A Truncation or null fetch error occurred\n";
      return kSuccessWithInfo;
    }
    return stmt->rows_fetched < rows ? kNoData : kSuccess;
  });
}

sword OCIParamGet(const void* handle, ub4, OCIError* error, void** param, ub4 position) {
  const auto* stmt = static_cast<const Stmt*>(handle);
  return guarded(error, [&] {
    // Hands out a new copy of the column's description, which the caller must free with
    // OCIDescriptorFree or it stays in the live count.
    if (position == 0 || position > stmt->columns.size())
      fail("ORA-24334: no descriptor for this position");
    *param = new Param(stmt->columns[position - 1]);
    return kSuccess;
  });
}

sword OCIAttrGet(const void* handle, ub4 handle_type, void* value, ub4* size, ub4 attribute,
                 OCIError* error) {
  return guarded(error, [&] {
    if (handle_type == kHandleStmt) {
      const auto* stmt = static_cast<const Stmt*>(handle);
      if (attribute == kAttrStmtType) return give<ub2>(value, size, stmt->statement_type);
      if (attribute == kAttrParamCount)
        return give<ub4>(value, size, static_cast<ub4>(stmt->columns.size()));
      if (attribute == kAttrRowsFetched) return give<ub4>(value, size, stmt->rows_fetched);
      if (attribute == kAttrRowCount) return give<ub4>(value, size, stmt->row_count);
    } else if (handle_type == kHandleError && attribute == kAttrDmlRowOffset) {
      return give<ub4>(value, size, static_cast<const Error*>(handle)->row_offset);
    } else if (handle_type == kDescriptorParam) {
      const Column& column = static_cast<const Param*>(handle)->column;
      if (attribute == kAttrDataType) return give<ub2>(value, size, column.type);
      if (attribute == kAttrDataSize || attribute == kAttrCharSize)
        return give<ub2>(value, size, column.size);
    }
    fail("ORA-24315: illegal attribute type");
  });
}

sword OCIAttrSet(void* handle, ub4 handle_type, void* value, ub4, ub4 attribute, OCIError* error) {
  return guarded(error, [&] {
    if (handle_type != kHandleStmt || attribute != kAttrPrefetchRows)
      fail("ORA-24315: illegal attribute type");
    // Prefetch is read during execute, so setting it afterwards does not affect the rows already
    // read.
    static_cast<Stmt*>(handle)->prefetch = *static_cast<ub4*>(value);
    return kSuccess;
  });
}

sword OCITransCommit(OCISvcCtx* service, OCIError* error, ub4) {
  return end_transaction(service, error, &db::Connection::commit);
}

sword OCITransRollback(OCISvcCtx* service, OCIError* error, ub4) {
  return end_transaction(service, error, &db::Connection::rollback);
}

sword OCIErrorGet(void* handle, ub4 record, OraText* sqlstate, sb4* code, OraText* buffer,
                  ub4 buffer_size, ub4 type) {
  auto* error = static_cast<Handle*>(handle);
  if (error == nullptr || error->type != type || type != kHandleError) return kInvalidHandle;
  const auto& held = *static_cast<Error*>(error);
  // One message is kept per handle, so a loop over records ends at record 2. Reading does not
  // clear it, and neither does a later successful call.
  if (record != 1 || held.message.empty() || buffer_size == 0) return kNoData;
  if (sqlstate != nullptr) sqlstate[0] = 0;
  *code = held.code;
  // One byte is kept for the terminator: a buffer of 10 receives at most 9 bytes of the message.
  std::size_t length = std::min<std::size_t>(held.message.size(), buffer_size - 1);
  std::memcpy(buffer, held.message.data(), length);
  buffer[length] = 0;
  return kSuccess;
}

sword OCILobGetLength2(OCISvcCtx* service, OCIError* error, OCILobLocator* locator,
                       oraub8* length) {
  cross_network();
  return guarded(error, [&] {
    check_alive(*reinterpret_cast<Service*>(service));
    *length = utf16_units(reinterpret_cast<Lob*>(locator)->text);
    return kSuccess;
  });
}

sword OCILobRead2(OCISvcCtx* service, OCIError* error, OCILobLocator* locator, oraub8* byte_amount,
                  oraub8* char_amount, oraub8 offset, void* buffer, oraub8 buffer_length, ub1 piece,
                  void*, void*, ub2, ub1) {
  ++lob_reads;
  cross_network();
  return guarded(error, [&] {
    check_alive(*reinterpret_cast<Service*>(service));
    if (piece != kOnePiece || offset == 0)
      fail("ORA-24801: illegal parameter value in OCI lob function");
    std::string part =
        utf16_slice(reinterpret_cast<Lob*>(locator)->text, offset, *char_amount, buffer_length);
    std::memcpy(buffer, part.data(), part.size());
    *byte_amount = part.size();
    return kSuccess;
  });
}

int fake_oci_live_handles() { return live_handles; }
int fake_oci_fetch_calls() { return fetch_calls; }
int fake_oci_lob_reads() { return lob_reads; }
int fake_oci_round_trips() { return round_trips; }
void fake_oci_set_round_trip_delay_us(int microseconds) { round_trip_delay_us = microseconds; }

void fake_oci_drop_connections() {
  std::lock_guard lock(services_mutex);
  // Sessions are marked, not closed: each still has to be logged off to be freed. Logons made
  // after this call are unaffected.
  for (Service* service : services) service->dropped = true;
}

}  // extern "C"
