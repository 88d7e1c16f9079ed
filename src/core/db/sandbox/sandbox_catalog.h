#pragma once

// The sandbox's record of the schema objects made by DDL: all_objects, the
// stored statement texts and the constraints. Bodies are kept, never run.

#include <sqlite3.h>

#include <string>

#include "core/db/sandbox/sandbox_ddl.h"

namespace veltrin::db {

// Applies `command`, whose whole statement is `text`, to the objects of
// `owner`, within the caller's transaction, answering as Oracle does:
//   CREATE: ORA-00955 when the name is used in the namespace (triggers have
//     their own, the other five types share one);
//   CREATE OR REPLACE: replaces an object of the same type, ORA-00955 for
//     another type;
//   DROP: ORA-00942 (table, view), ORA-02289 (sequence), ORA-04043 (function,
//     procedure), ORA-04080 (trigger) when missing; a table's constraints go too;
//   ALTER TABLE: ORA-00942 when missing; adding a second primary key gives
//     ORA-02260, a constraint name in use ORA-02264.
// A schema other than `owner` gives ORA-01031, and so does replacing,
// altering or dropping one of the PMS's own objects.
void record_ddl(sqlite3* db, const std::string& owner, const DdlCommand& command,
                const std::string& text);

}  // namespace veltrin::db
