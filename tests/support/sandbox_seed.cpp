#include "support/sandbox_seed.h"

#include <sqlite3.h>

#include <stdexcept>

namespace veltrin::test {

void seed_sandbox(const std::string& file, const std::string& sql) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(handle);
    sqlite3_close(handle);
    throw std::runtime_error("cannot open " + file + ": " + message);
  }
  sqlite3_busy_timeout(handle, 5000);
  char* error = nullptr;
  int code = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(handle);
  if (code != SQLITE_OK) throw std::runtime_error("seeding " + file + " failed: " + message);
}

}  // namespace veltrin::test
