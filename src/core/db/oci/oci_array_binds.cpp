#include "core/db/oci/oci_array_binds.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace veltrin::db::oci {
namespace {

// Integers up to this size are exact as binary doubles.
constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
constexpr std::size_t kLongestArrayText = std::numeric_limits<ub2>::max();
// Indicator and length of each value.
constexpr std::size_t kBytesPerValue = sizeof(sb2) + sizeof(ub2);

bool exact_in_double(std::int64_t value) { return value >= -kExactInDouble && value <= kExactInDouble; }

void check_bindable(const Value& value, std::size_t row) {
  if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number))
    throw RowError(row, "ORA-01722: invalid number");
  if (const auto* text = std::get_if<std::string>(&value); text && text->size() > kLongestArrayText)
    throw RowError(row, fmt::format("A text of {} bytes is longer than an array execute binds ({})",
                                    text->size(), kLongestArrayText));
}

}  // namespace

ArrayBinds::ArrayBinds(const std::vector<Params>& rows, std::size_t first) : first_(first) {
  columns_.resize(rows[first].size());
  while (first_ + size_ < rows.size() && size_ < kArrayRowsPerExecute &&
         fits(rows[first_ + size_], first_ + size_))
    ++size_;
  fill(rows);
}

// Whether `row` joins the run, widening its columns when it does.
bool ArrayBinds::fits(const Params& row, std::size_t index) {
  std::vector<Column> widened(columns_.size());
  std::size_t bytes = 0;
  for (std::size_t c = 0; c < row.size(); ++c) {
    check_bindable(row[c], index);
    Kind kind = columns_[c].kind;
    std::size_t width = columns_[c].width;
    if (const auto* integer = std::get_if<std::int64_t>(&row[c])) {
      if (kind == Kind::Text || (kind == Kind::Number && !exact_in_double(*integer))) return false;
      if (kind == Kind::Null) kind = Kind::Integer;
    } else if (std::holds_alternative<double>(row[c])) {
      if (kind == Kind::Text) return false;
      if (kind == Kind::Integer) {
        const std::vector<std::int64_t>& seen = columns_[c].integers;
        if (!std::all_of(seen.begin(), seen.end(), exact_in_double)) return false;
      }
      kind = Kind::Number;
    } else if (const auto* text = std::get_if<std::string>(&row[c])) {
      if (kind == Kind::Integer || kind == Kind::Number) return false;
      kind = Kind::Text;
      width = std::max(width, text->size());
    }
    widened[c].kind = kind;
    widened[c].width = width;
    std::size_t value_bytes = kind == Kind::Text ? std::max<std::size_t>(width, 1) : 8;
    bytes += (value_bytes + kBytesPerValue) * (size_ + 1);
  }
  if (size_ > 0 && bytes > kArrayBytesPerExecute) return false;
  for (std::size_t c = 0; c < row.size(); ++c) {
    columns_[c].kind = widened[c].kind;
    columns_[c].width = widened[c].width;
    // Kept to judge a later fraction in the same column.
    if (const auto* integer = std::get_if<std::int64_t>(&row[c]))
      columns_[c].integers.push_back(*integer);
  }
  return true;
}

void ArrayBinds::fill(const std::vector<Params>& rows) {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    Column& column = columns_[c];
    column.integers.assign(column.kind == Kind::Integer ? size_ : 0, 0);
    column.numbers.assign(column.kind == Kind::Number ? size_ : 0, 0);
    column.width = std::max<std::size_t>(column.width, 1);
    column.text.assign(column.kind == Kind::Text || column.kind == Kind::Null
                           ? size_ * column.width
                           : 0,
                       0);
    column.lengths.assign(size_, 0);
    column.indicators.assign(size_, 0);
    for (std::size_t r = 0; r < size_; ++r) {
      const Value& value = rows[first_ + r][c];
      if (std::holds_alternative<std::monostate>(value)) {
        column.indicators[r] = kIndicatorNull;
      } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        if (column.kind == Kind::Integer) column.integers[r] = *integer;
        else column.numbers[r] = static_cast<double>(*integer);
      } else if (const auto* number = std::get_if<double>(&value)) {
        column.numbers[r] = *number;
      } else {
        const auto& text = std::get<std::string>(value);
        if (!text.empty()) std::memcpy(&column.text[r * column.width], text.data(), text.size());
        column.lengths[r] = static_cast<ub2>(text.size());
        // Oracle's empty text is NULL.
        if (text.empty()) column.indicators[r] = kIndicatorNull;
      }
    }
  }
}

void ArrayBinds::bind(OciSession& session, OCIStmt* statement) {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    Column& column = columns_[c];
    void* data = column.text.data();
    sb4 size = static_cast<sb4>(column.width);
    ub2 type = kTypeChr;
    ub2* lengths = column.lengths.data();
    if (column.kind == Kind::Integer) {
      data = column.integers.data();
      size = sizeof(std::int64_t);
      type = kTypeInt;
      lengths = nullptr;
    } else if (column.kind == Kind::Number) {
      data = column.numbers.data();
      size = sizeof(double);
      type = kTypeBDouble;
      lengths = nullptr;
    }
    OCIBind* handle = nullptr;
    session.check(session.api().bind_by_pos(statement, &handle, session.error_handle(),
                                            static_cast<ub4>(c + 1), data, size, type,
                                            column.indicators.data(), lengths, nullptr, 0, nullptr,
                                            kDefault));
  }
}

}  // namespace veltrin::db::oci
