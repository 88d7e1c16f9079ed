// SQL text and bound values as the PMS sandbox is given them: recognised,
// translated and run on one sandbox file (made once per process in a scratch
// folder), then rolled back; the same text also through the read-only path
// the downloaded export queries take.
//
// Input: the statement, then a NUL byte before each bound value, tagged by
// its first byte: 'n' null, 'i' whole number, 'd' number, 's' text.

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_driver.h"
#include "support/finding.h"
#include "support/temp_folder.h"

namespace {

using veltrin::db::Value;
using veltrin::fuzz::require;

constexpr int kMaxRowsRead = 64;

veltrin::db::Connection& connection() {
  // A query may ask SQLite for any amount of memory (zeroblob, printf widths):
  // that is the query's doing, not the sandbox's, so it fails instead.
  static const bool limited = sqlite3_hard_heap_limit64(256 << 20) >= 0;
  (void)limited;
  static auto* made =
      veltrin::db::open_sandbox_connection(
          "fuzz", "fuzz", (veltrin::test::process_temp_folder().path() / "pms.db").string())
          .release();
  return *made;
}

Value bound_value(std::string_view piece) {
  std::string_view rest = piece.empty() ? piece : piece.substr(1);
  char tag = piece.empty() ? 's' : piece.front();
  if (tag == 'n') return Value();
  if (tag == 'i') {
    std::int64_t number = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), number);
    return number;
  }
  if (tag == 'd') {
    double number = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), number);
    return number;
  }
  return std::string(tag == 's' ? rest : piece);
}

// One text that changes whenever a row of the PMS's price tables does.
std::string price_tables() {
  std::unique_ptr<veltrin::db::Cursor> cursor = connection().cursor();
  cursor->execute(
      "SELECT (SELECT count(*) || '/' || total(price) FROM pms_rates) || ';' || "
      "(SELECT count(*) || '/' || total(price) FROM pms_child_rates)");
  return std::get<std::string>(cursor->fetchone()->front());
}

std::int64_t changes_made() {
  std::unique_ptr<veltrin::db::Cursor> cursor = connection().cursor();
  cursor->execute("SELECT total_changes()");
  return std::get<std::int64_t>(cursor->fetchone()->front());
}

void read_some_rows(veltrin::db::Cursor& cursor) {
  for (int i = 0; i < kMaxRowsRead; ++i) {
    if (!cursor.fetchone()) return;
  }
}

// A statement run and rolled back leaves the price tables as they were
// (DDL commits, but only the catalog).
void run_and_roll_back(const std::string& sql, const veltrin::db::Params& params) {
  std::string before = price_tables();
  try {
    std::unique_ptr<veltrin::db::Cursor> cursor = connection().cursor();
    cursor->execute(sql, params);
    read_some_rows(*cursor);
  } catch (const veltrin::db::DatabaseError&) {
  }
  connection().rollback();
  require(price_tables() == before, "a rolled-back statement changed the price tables");
}

void run_read_only(const std::string& sql) {
  std::int64_t before = changes_made();
  try {
    std::unique_ptr<veltrin::db::Cursor> cursor = connection().cursor();
    cursor->execute_read_only(sql);
    read_some_rows(*cursor);
  } catch (const veltrin::db::DatabaseError&) {
  }
  require(changes_made() == before, "a read-only statement changed rows");
  connection().rollback();
}

// A recursive query can run for ever in any database: not the sandbox's fault.
bool may_run_for_ever(std::string_view sql) {
  std::string lower(sql);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("recursive") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t end = std::min(input.find('\0'), input.size());
  std::string sql(input.substr(0, end));
  if (may_run_for_ever(sql)) return -1;
  veltrin::db::Params params;
  while (end < input.size()) {
    std::size_t next = std::min(input.find('\0', end + 1), input.size());
    params.push_back(bound_value(input.substr(end + 1, next - end - 1)));
    end = next;
  }
  run_and_roll_back(sql, params);
  run_read_only(sql);
  return 0;
}
