#pragma once

// The tables of a sandbox file and its owner.

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace veltrin::db {

// True when the file holds the sandbox's tables, false when it holds no table
// at all (a new file). A SQLite file holding other tables raises ORA-01034
// naming `file`. Raises DatabaseError.
bool has_sandbox_tables(sqlite3* db, const std::string& file);

// Makes the sandbox's tables in an empty file, within one write transaction,
// and records `user` (stored upper case) as the schema owner with a salted
// hash of `password`, never the password itself.
// Returns false, changing nothing, when another connection made them
// meanwhile. Raises DatabaseError.
bool create_sandbox_tables(sqlite3* db, const std::string& user, const std::string& password);

// Raises ORA-01017 unless `user` (any case) is the owner and `password`
// matches the owner's stored hash.
void check_logon(sqlite3* db, const std::string& user, const std::string& password);

// True for the PMS objects that every sandbox file holds (upper-case name):
// DDL may neither replace, alter nor drop them.
bool is_builtin_object(std::string_view upper_name);

// True for the catalog and the sandbox's private tables (any case), which
// statements of the connected user may read but not change.
bool is_private_table(std::string_view table);

}  // namespace veltrin::db
