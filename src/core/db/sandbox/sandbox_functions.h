#pragma once

#include <sqlite3.h>

namespace veltrin::db {

// Registers the Oracle functions the sandbox answers on `db`:
//   REGEXP_REPLACE(source, pattern[, replacement]): every match of the PCRE2
//     pattern replaced (\1..\9 refer to groups, as in Oracle); a NULL or ''
//     source gives NULL, a NULL or '' pattern the source, and an empty result
//     NULL, since Oracle reads '' as NULL. A bad pattern raises ORA-12722.
//   M_QXPRICEJSON(day): the rates of `day`, written dd.mm.yyyy, as the JSON
//     text of price_json_for_day, or NULL; a day in another form raises the
//     date's ORA- error.
// Raises DatabaseError when SQLite refuses.
void register_sandbox_functions(sqlite3* db);

}  // namespace veltrin::db
