/*
 * Opens the existing file read-write, runs the statements and closes it.
 */
#include "support/sandbox_seed.h"

#include "support/raw_sqlite.h"

namespace veltrin::test {

void seed_sandbox(const std::string& file, const std::string& sql) { RawSqlite(file).exec(sql); }

}  // namespace veltrin::test
