/*
 * Describes a query's result columns, registers fetch buffers for them and turns fetched buffers
 * into row values. The constructor gives each column arrays with room for `capacity` rows, and the
 * client library fills them on a fetch. For one row index, check_complete inspects the column
 * return codes and read_row converts the buffers; read_row does not look at the codes itself, so
 * the check belongs before it. The client keeps the raw addresses of the arrays, which therefore
 * must not be resized while the statement can still fetch. CLOB columns hold locators, whose text
 * takes further calls to read.
 */
#include "core/db/oci/oci_columns.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace veltrin::db::oci {
namespace {

// Text of any type: the client's UTF-8 needs up to four bytes per character
// of a column described in the database's own character set.
constexpr sb4 kBytesPerCharacter = 4;
constexpr sb4 kMinimumTextWidth = 64;
constexpr sb4 kMaximumTextWidth = 65535;  // lengths arrive as ub2
constexpr sb4 kNumberWidth = 64;
constexpr std::size_t kLobReadBuffer = 32768;
// A CLOB counts UTF-16 code units; one unit is at most three UTF-8 bytes.
constexpr oraub8 kLobUnitsPerRead = kLobReadBuffer / 3;

// Frees a column's parameter descriptor when the description is done.
class ParamHandle {
 public:
  ParamHandle(OciSession& session, OCIStmt* statement, ub4 position) : session_(session) {
    session.check(session.api().param_get(statement, kHandleStmt, session.error_handle(),
                                          reinterpret_cast<void**>(&param_), position));
  }
  ~ParamHandle() {
    if (param_ != nullptr) session_.api().descriptor_free(param_, kDescriptorParam);
  }
  // A copy would free the same descriptor a second time.
  ParamHandle(const ParamHandle&) = delete;
  ParamHandle& operator=(const ParamHandle&) = delete;

  // The client writes through an untyped pointer, so T must have exactly the width of the
  // attribute, such as ub2 for the data type.
  template <typename T>
  T get(ub4 attribute) {
    T value{};
    session_.check(session_.api().attr_get(param_, kDescriptorParam, &value, nullptr, attribute,
                                           session_.error_handle()));
    return value;
  }

 private:
  OciSession& session_;
  OCIParam* param_ = nullptr;
};

bool is_number_type(ub2 type) {
  return type == kTypeNum || type == kTypeFlt || type == kTypeIBDouble;
}

}  // namespace

// Accepts a comma as decimal sign, since the client writes numbers by its language settings. An
// integer must use up the whole text: "42" stays an integer, while "1,5" stops at the point and
// becomes the double 1.5. Twenty digits overflow int64 and also become a double, with rounding. An
// empty text fails both attempts and raises.
Value number_value(std::string_view text) {
  std::string digits(text);
  std::replace(digits.begin(), digits.end(), ',', '.');
  const char* end = digits.data() + digits.size();
  std::int64_t integer = 0;
  auto [integer_end, integer_error] = std::from_chars(digits.data(), end, integer);
  if (integer_error == std::errc() && integer_end == end) return integer;
  double number = 0;
  auto [number_end, number_error] = std::from_chars(digits.data(), end, number);
  if (number_error == std::errc() && number_end == end && !digits.empty()) return number;
  throw DatabaseError(fmt::format("ORA-01722: invalid number (the client sent '{}')", text));
}

FetchColumns::FetchColumns(OciSession& session, OCIStmt* statement, std::size_t capacity)
    : session_(session), capacity_(capacity) {
  ub4 count = 0;
  session.check(session.api().attr_get(statement, kHandleStmt, &count, nullptr, kAttrParamCount,
                                       session.error_handle()));
  columns_.resize(count);
  // The destructor does not run for an object whose constructor throws, so the locators allocated
  // so far are freed in the handler.
  try {
    for (ub4 position = 1; position <= count; ++position) {
      Column& column = columns_[position - 1];
      ParamHandle param(session, statement, position);
      auto type = param.get<ub2>(kAttrDataType);
      if (type == kTypeBlob)
        throw DatabaseError(
            fmt::format("Column {} is a BLOB, which this program does not read", position));
      if (type == kTypeClob) {
        column.kind = Kind::Clob;
        // The array handed to the client holds locator pointers, so the width is that of a
        // pointer, not of the text.
        column.width = static_cast<sb4>(sizeof(OCILobLocator*));
      } else if (is_number_type(type)) {
        column.kind = Kind::Number;
        column.width = kNumberWidth;
      } else {
        sb4 characters = std::max(param.get<ub2>(kAttrDataSize), param.get<ub2>(kAttrCharSize));
        // A described size of 100 gives 400 bytes, 7 is raised to 64, and 20000 is held at 65535.
        // The lower bound leaves room for types such as DATE, whose text is longer than their
        // stored form.
        column.width =
            std::clamp(characters * kBytesPerCharacter, kMinimumTextWidth, kMaximumTextWidth);
      }
      define(statement, position, column);
    }
  } catch (...) {
    free_locators();
    throw;
  }
}

// Freeing the locators goes through the session's function table, so the session must outlive this
// object.
FetchColumns::~FetchColumns() { free_locators(); }

void FetchColumns::define(OCIStmt* statement, ub4 position, Column& column) {
  column.indicators.assign(capacity_, 0);
  column.lengths.assign(capacity_, 0);
  column.codes.assign(capacity_, 0);
  void* values = nullptr;
  ub2 type = kTypeChr;
  if (column.kind == Kind::Clob) {
    // The null start values let free_locators skip the slots not reached when an allocation fails
    // midway.
    column.locators.assign(capacity_, nullptr);
    for (OCILobLocator*& locator : column.locators)
      session_.check(session_.api().descriptor_alloc(
          session_.environment(), reinterpret_cast<void**>(&locator), kDescriptorLob, 0, nullptr));
    values = column.locators.data();
    type = kTypeClob;
  } else {
    // One flat block serves all rows: with a width of 64, row 2 starts at byte 128.
    column.data.assign(capacity_ * static_cast<std::size_t>(column.width), 0);
    values = column.data.data();
  }
  OCIDefine* handle = nullptr;
  session_.check(session_.api().define_by_pos(
      statement, &handle, session_.error_handle(), position, values, column.width, type,
      column.indicators.data(), column.lengths.data(), column.codes.data(), kDefault));
}

void FetchColumns::check_complete(std::size_t index) const {
  for (const Column& column : columns_) {
    ub2 code = column.codes[index];
    if (code == kCodeTruncated)
      throw DatabaseError(fmt::format(
          "ORA-01406: fetched column value was truncated (a value longer than {} bytes)",
          column.width));
    if (code != 0) throw DatabaseError(fmt::format("ORA-{:05d}: column fetch failed", code));
  }
}

void FetchColumns::read_row(std::size_t index, Row& row) {
  row.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Column& column = columns_[i];
    // The null test comes first because the buffer and length of a null value carry no meaning.
    if (column.indicators[index] == kIndicatorNull) {
      row[i] = std::monostate();
    } else if (column.kind == Kind::Clob) {
      row[i] = read_clob(column.locators[index]);
    } else {
      std::string_view text(column.data.data() + index * static_cast<std::size_t>(column.width),
                            column.lengths[index]);
      if (column.kind == Kind::Number) {
        row[i] = number_value(text);
      } else if (auto* held = std::get_if<std::string>(&row[i])) {
        held->assign(text);  // keeps the row's storage
      } else {
        row[i] = std::string(text);
      }
    }
  }
}

Value FetchColumns::read_clob(OCILobLocator* locator) {
  const OciApi& api = session_.api();
  oraub8 length = 0;
  session_.check(
      api.lob_get_length2(session_.service(), session_.error_handle(), locator, &length));
  std::string text;
  std::vector<char> buffer(kLobReadBuffer);
  // LOB offsets count from 1. A CLOB of 25000 units is read at 1, 10923 and 21845, the last time
  // for 3156 units; an empty one skips the loop and gives an empty text.
  for (oraub8 offset = 1; offset <= length;) {
    oraub8 bytes = 0;
    oraub8 units = std::min<oraub8>(length - offset + 1, kLobUnitsPerRead);
    // `units` goes in as the amount wanted and comes back as the amount delivered, which is what
    // moves the offset on.
    session_.check(api.lob_read2(session_.service(), session_.error_handle(), locator, &bytes,
                                 &units, offset, buffer.data(), buffer.size(), kOnePiece, nullptr,
                                 nullptr, 0, kCharsetFormImplicit));
    // Zero units would leave the offset where it is and repeat the loop forever.
    if (units == 0 || bytes > buffer.size())
      throw DatabaseError("The Oracle client delivered no text before the end of a CLOB");
    text.append(buffer.data(), bytes);
    offset += units;
  }
  return text;
}

void FetchColumns::free_locators() {
  for (Column& column : columns_)
    for (OCILobLocator*& locator : column.locators)
      if (locator != nullptr) session_.api().descriptor_free(locator, kDescriptorLob);
  // Emptying the lists makes a second call free nothing.
  for (Column& column : columns_) column.locators.clear();
}

}  // namespace veltrin::db::oci
