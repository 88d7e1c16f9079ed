#pragma once

// How the fake client turns database values into what the driver fetches.

#include <string>
#include <vector>

#include "fake_oci_handles.h"

namespace veltrin::fake_oci {

// A value as the client writes it into a text define: numbers as Oracle
// writes them (".5", "1E+40", a decimal comma under such a territory).
std::string client_text(const db::Value& value, const Env& env);

// Describes the columns from the rows read so far. A query without a row
// describes one text column: the driver cannot tell, as no row follows.
std::vector<Column> describe(const std::deque<db::Row>& rows);

// UTF-16 code units of a UTF-8 text, as a CLOB counts its length.
std::uint64_t utf16_units(const std::string& text);

// The part of `text` from unit `offset` (from 1) of at most `units` units and
// `max_bytes` bytes, whole characters only; `units` becomes the units taken.
std::string utf16_slice(const std::string& text, std::uint64_t offset, std::uint64_t& units,
                        std::uint64_t max_bytes);

}  // namespace veltrin::fake_oci
