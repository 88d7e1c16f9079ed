/*
 * Turns a list of price calls into rows of bound values and runs them through one PL/SQL block in
 * a single array execute. The block text, the slot layout and the row arithmetic share the same
 * two constants, so they have to change together. When a row fails, its calls are executed again
 * singly to find the entry to name in the error, which is then raised as a DatabaseError.
 */
#include "features/price_call_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/driver/session_loss.h"
#include "core/db/driver/value_text.h"

namespace veltrin {
namespace {

// Kind, date, category, rate code, price, guest count, age category.
constexpr std::size_t kValuesPerCall = 7;

// Bind numbers run on from slot to slot: slot 0 takes :1 to :7, slot 1 takes :8 to :14.
std::string block_text() {
  std::string sql = "BEGIN\n";
  for (std::size_t slot = 0; slot < kPriceCallsPerRow; ++slot) {
    std::size_t p = slot * kValuesPerCall;
    sql += fmt::format(
        "IF :{0} = 1 THEN m_vnputrate(TO_DATE(:{1}, 'yyyy-mm-dd'), :{2}, :{3}, :{4}, :{5}); "
        "ELSIF :{0} = 2 THEN m_vnaddchild(TO_DATE(:{1}, 'yyyy-mm-dd'), :{2}, :{3}, :{4}, :{6}); "
        "END IF;\n",
        p + 1, p + 2, p + 3, p + 4, p + 5, p + 6, p + 7);
  }
  return sql + "END;";
}

// Writes `call` into slot `slot` of `row`.
void put_call(const PriceCall& call, std::size_t slot, db::Params& row) {
  auto values = row.begin() + static_cast<std::ptrdiff_t>(slot * kValuesPerCall);
  values[0] = static_cast<std::int64_t>(call.procedure);
  std::copy(call.params.begin(), call.params.begin() + 4, values + 1);
  // The fifth parameter goes to the guest count for m_vnputrate and to the age category otherwise;
  // the other position keeps its initial value.
  values[call.procedure == PriceProcedure::m_vnputrate ? 5 : 6] = call.params[4];
}

std::string entry_label(const PriceCall& call) {
  return fmt::format("price entry {}: {}, {}, {}", call.entry + 1, db::value_text(call.params[0]),
                     db::value_text(call.params[1]), db::value_text(call.params[2]));
}

// The message of running `call` alone, or nothing when it succeeds.
std::optional<std::string> failure_alone(db::Cursor& cursor, const PriceCall& call) {
  db::Params row(kPriceCallsPerRow * kValuesPerCall);
  put_call(call, 0, row);
  try {
    cursor.execute(price_block_sql(), row);
  } catch (const db::DatabaseError& error) {
    return error.what();
  }
  return std::nullopt;
}

[[noreturn]] void raise_for_row(db::Cursor& cursor, const std::vector<PriceCall>& calls,
                                const db::RowError& failed) {
  // With 20 calls there are 3 rows; a failure in row 2 gives first 16 and end 20, since the last
  // row is only half full.
  std::size_t first = failed.row() * kPriceCallsPerRow;
  std::size_t end = std::min(first + kPriceCallsPerRow, calls.size());
  if (first >= end) throw db::DatabaseError(failed.what());
  // A session that is gone would fail every call alike.
  std::optional<int> code = db::ora_code(failed.what());
  bool repeatable = !code || !db::ends_the_session(*code);
  // Calls before the failing one are executed again too, in order. A different message means the
  // failure was not reproduced, so the search stops and the range of entries is named instead.
  for (std::size_t i = first; repeatable && i < end; ++i) {
    std::optional<std::string> message = failure_alone(cursor, calls[i]);
    if (!message) continue;
    if (*message != failed.what()) break;
    throw db::DatabaseError(fmt::format("{} ({})", failed.what(), entry_label(calls[i])));
  }
  std::size_t first_entry = calls[first].entry + 1;
  std::size_t last_entry = calls[end - 1].entry + 1;
  if (first_entry == last_entry)
    throw db::DatabaseError(fmt::format("{} ({})", failed.what(), entry_label(calls[first])));
  throw db::DatabaseError(
      fmt::format("{} (one of price entries {} to {})", failed.what(), first_entry, last_entry));
}

}  // namespace

const std::string& price_block_sql() {
  static const std::string sql = block_text();
  return sql;
}

std::vector<db::Params> price_call_rows(const std::vector<PriceCall>& calls) {
  // Rounds up, so 20 calls make 3 rows and no calls make none.
  std::vector<db::Params> rows((calls.size() + kPriceCallsPerRow - 1) / kPriceCallsPerRow,
                               db::Params(kPriceCallsPerRow * kValuesPerCall));
  for (std::size_t i = 0; i < calls.size(); ++i)
    put_call(calls[i], i % kPriceCallsPerRow, rows[i / kPriceCallsPerRow]);
  return rows;
}

void run_price_calls(db::Cursor& cursor, const std::vector<PriceCall>& calls) {
  try {
    cursor.execute_many(price_block_sql(), price_call_rows(calls));
  } catch (const db::RowError& failed) {
    raise_for_row(cursor, calls, failed);
  }
}

}  // namespace veltrin
