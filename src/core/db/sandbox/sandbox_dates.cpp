/*
 * Turns a date written in an Oracle format mask into "yyyy-mm-dd", raising the ORA- error that
 * fits when the mask, the text or the day is wrong. The mask is parsed into a list of elements,
 * cached per thread, and the text is then consumed element by element into DateParts. Ranges are
 * checked only after the whole text has matched, so a shape error is reported before an impossible
 * day.
 */
#include "core/db/sandbox/sandbox_dates.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_tokens.h"
#include "util/text.h"

namespace veltrin::db {

namespace {

// The -1 values never survive a full read, because parse_format demands each of the three elements
// exactly once.
struct DateParts {
  int year = -1;
  int month = -1;
  int day = -1;
};

bool is_punctuation(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0 || c == ' '; }

[[noreturn]] void raise_shape_mismatch() {
  throw DatabaseError("ORA-01861: literal does not match format string");
}

// Reads between min and max digits at `pos` of `text`.
int read_digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t start = pos;
  int value = 0;
  // Greedy up to max: "112" under MMDD gives month 11 and day 2. At most four digits are asked
  // for, so the value cannot overflow.
  while (pos < text.size() && pos - start < max &&
         std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos++] - '0');
  }
  if (pos - start < min) raise_shape_mismatch();
  return value;
}

enum class Element { Year, Month, Day, Separator };

struct FormatCode {
  std::string_view code;
  Element element;
};
constexpr FormatCode kFormatCodes[] = {
    {"YYYY", Element::Year}, {"MM", Element::Month}, {"DD", Element::Day}};

[[noreturn]] void raise_bad_format() {
  throw DatabaseError("ORA-01821: date format not recognized");
}

// The element that starts at `pos` of an upper-case format; moves `pos` past it.
Element next_element(std::string_view format, std::size_t& pos) {
  for (const FormatCode& code : kFormatCodes) {
    // Near the end substr returns a shorter piece, which matches no code, so a lone "YY" falls
    // through to the error below.
    if (format.substr(pos, code.code.size()) == code.code) {
      pos += code.code.size();
      return code.element;
    }
  }
  if (!is_punctuation(format[pos])) raise_bad_format();
  ++pos;
  return Element::Separator;
}

// The elements of an upper-case format; each of YYYY, MM and DD exactly once.
std::vector<Element> parse_format(std::string_view format) {
  std::vector<Element> elements;
  for (std::size_t pos = 0; pos < format.size();) elements.push_back(next_element(format, pos));
  for (const FormatCode& code : kFormatCodes) {
    // An empty format also fails here, so a successful parse never returns an empty list.
    if (std::count(elements.begin(), elements.end(), code.element) != 1) raise_bad_format();
  }
  return elements;
}

// The elements of `format`. Every loaded price passes here with one of a few
// formats, so the last one read on this thread is kept.
const std::vector<Element>& elements_of(std::string_view format) {
  thread_local std::string last_format;
  thread_local std::vector<Element> last_elements;
  // An empty list means nothing is cached yet. The format is compared as given, so a change of
  // letter case alone parses again.
  if (last_elements.empty() || format != last_format) {
    // If parsing throws, neither cached value has changed and the old pair still matches.
    last_elements = parse_format(to_upper_ascii(format));
    last_format = format;
  }
  return last_elements;
}

void read_element(Element element, std::string_view text, std::size_t& pos, DateParts& parts) {
  switch (element) {
    case Element::Year:
      parts.year = read_digits(text, pos, 4, 4);
      break;
    case Element::Month:
      parts.month = read_digits(text, pos, 1, 2);
      break;
    case Element::Day:
      parts.day = read_digits(text, pos, 1, 2);
      break;
    case Element::Separator:
      // Any punctuation or space satisfies any separator: "05/03/2024" is accepted under
      // "DD.MM.YYYY".
      if (pos >= text.size() || !is_punctuation(text[pos])) raise_shape_mismatch();
      ++pos;
      break;
  }
}

// 2000 is a leap year and 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be within 1 to 12, as it indexes the table; check_ranges tests it
  // first.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

void check_ranges(const DateParts& parts) {
  if (parts.year == 0) {
    throw DatabaseError("ORA-01841: (full) year must be between -4713 and +9999, and not be 0");
  }
  if (parts.month < 1 || parts.month > 12) throw DatabaseError("ORA-01843: not a valid month");
  if (parts.day < 1 || parts.day > days_in_month(parts.year, parts.month)) {
    throw DatabaseError("ORA-01847: day of month must be between 1 and last day of month");
  }
}

// "yyyy-mm-dd" of days whose ranges were checked.
std::string day_text(const DateParts& parts) {
  std::string day = "0000-00-00";
  auto put = [&day](std::size_t end, int value) {
    // Writes digits leftwards from just before `end` and leaves the remaining zeros as padding:
    // put(7, 3) sets only index 6, giving "03".
    for (std::size_t i = end; value > 0; value /= 10)
      day[--i] = static_cast<char>('0' + value % 10);
  };
  put(4, parts.year);
  put(7, parts.month);
  put(10, parts.day);
  return day;
}

}  // namespace

// For example, "5.3.2024" under "DD.MM.YYYY" reads day 5, month 3 and year 2024, and returns
// "2024-03-05".
std::string read_oracle_date(std::string_view text, std::string_view format) {
  const std::vector<Element>& elements = elements_of(format);
  std::string_view body = text::trim(text);
  DateParts parts;
  std::size_t pos = 0;
  for (Element element : elements) read_element(element, body, pos, parts);
  // Text left over after the last element is a mismatch, such as a time following the date.
  if (pos != body.size()) raise_shape_mismatch();
  check_ranges(parts);
  return day_text(parts);
}

}  // namespace veltrin::db
