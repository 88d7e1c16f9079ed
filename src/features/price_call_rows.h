#pragma once

// A price document's calls as rows of one array execute: a block that runs
// either procedure by a kind value, several calls a row, so that a document
// crosses the network in a few exchanges and its calls still run one after
// another in the document's order.

#include <cstddef>
#include <string>
#include <vector>

#include "core/db/driver/driver.h"
#include "features/veltrin_logic.h"

namespace veltrin {

inline constexpr std::size_t kPriceCallsPerRow = 8;

// The block: for each of its kPriceCallsPerRow slots, in order, m_vnputrate
// when the slot's kind is 1, m_vnaddchild when it is 2, nothing when NULL.
const std::string& price_block_sql();

// The rows of `calls`, kPriceCallsPerRow calls a row in order; the last
// row's unused slots are NULL.
std::vector<db::Params> price_call_rows(const std::vector<PriceCall>& calls);

// Runs `calls` in order on `cursor` through price_block_sql. A failure
// raises DatabaseError with the database's message followed by the price
// entry it belongs to, e.g. "ORA-01847: ... (price entry 7001: 2025-02-30,
// DBL, BAR)". The database names only the failing row; the entry within it
// is found by running that row's calls again one by one (not after an error
// that ends the session), and only a failure with the same message names one
// entry: otherwise the message names the entries of the row.
void run_price_calls(db::Cursor& cursor, const std::vector<PriceCall>& calls);

}  // namespace veltrin
