#pragma once

#include <string>
#include <string_view>

namespace veltrin::db {

// Reads `text` as Oracle's TO_DATE(text, format) would, for a format made of
// the elements YYYY, MM and DD (any case) separated by punctuation, such as
// 'yyyy-mm-dd' or 'dd.mm.yyyy'. Returns the day as "yyyy-mm-dd".
//
// Blanks around the text are ignored; a separator in the text may be any
// punctuation character. YYYY takes exactly four digits, MM and DD one or two.
// Raises DatabaseError with Oracle's message:
//   ORA-01821 the format holds another element;
//   ORA-01861 the text does not have the format's shape;
//   ORA-01841 year 0000; ORA-01843 month outside 1..12;
//   ORA-01847 day outside 1..last day of that month.
std::string read_oracle_date(std::string_view text, std::string_view format);

}  // namespace veltrin::db
