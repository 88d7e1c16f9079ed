#pragma once

// The PMS procedures m_vnputrate and m_vnaddchild, as called from an
// anonymous block.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_session.h"
#include "core/db/sandbox/sandbox_statements.h"

namespace veltrin::db {

// Raises ORA-06550 when a call of `block` names no sandbox procedure
// (PLS-00201) or passes other than its five arguments (PLS-00306), or when
// `params` does not hold one value per placeholder (ORA-01008, ORA-01036).
// Checked before any call runs, as Oracle compiles a block before running it.
void check_block(const Block& block, const Params& params);

// The calls of `block` that run with the bound `params`, in order: every
// plain call, and of each IF the calls of its first branch that holds.
// Raises ORA-06502 when a condition compares a number with text that is none.
std::vector<const ProcedureCall*> calls_to_run(const Block& block, const Params& params);

// Runs one call with the bound `params` and writes its row, replacing the row
// of the same key:
//   m_vnputrate(date, category, ratecode, price, guests)  -> pms_rates
//   m_vnaddchild(date, category, ratecode, price, age_category) -> pms_child_rates
// The date is read with 'yyyy-mm-dd' (or the TO_DATE format given); numbers
// may come as text. Raises DatabaseError: the date's ORA- code, ORA-06502 for
// text that is not a number, ORA-01400 for a NULL argument (naming the
// session's owner).
void run_procedure_call(SandboxSession& session, const ProcedureCall& call, const Params& params);

}  // namespace veltrin::db
