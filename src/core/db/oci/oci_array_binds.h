#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/oci/oci_session.h"

namespace veltrin::db::oci {

// How much one array execute carries at most: every row crosses the network
// in the same exchange, so the client's buffers and the server's packet
// stay bounded.
inline constexpr std::size_t kArrayRowsPerExecute = 1000;
inline constexpr std::size_t kArrayBytesPerExecute = 1 << 20;

// The bound values of a run of rows for one array execute: one array per
// column, each of one external type (integer, binary double or text), as
// array binding needs.
class ArrayBinds {
 public:
  // Takes the rows of `rows` from `first` on: at most kArrayRowsPerExecute
  // rows and about kArrayBytesPerExecute bytes of values, and no row with a
  // value whose kind its column cannot share with the rows before (a text
  // among numbers, an integer too large for an exact double among fractions);
  // at least one row. Raises RowError for a value no execute can bind (a
  // number that is not finite, a text over 65535 bytes).
  ArrayBinds(const std::vector<Params>& rows, std::size_t first);

  std::size_t first() const { return first_; }
  std::size_t size() const { return size_; }

  // Binds every column to `statement` by position; the arrays stay put
  // while the object lives. Raises DatabaseError.
  void bind(OciSession& session, OCIStmt* statement);

 private:
  enum class Kind { Null, Integer, Number, Text };
  struct Column {
    Kind kind = Kind::Null;
    std::size_t width = 0;  // bytes per text value
    std::vector<std::int64_t> integers;
    std::vector<double> numbers;
    std::vector<char> text;
    std::vector<ub2> lengths;
    std::vector<sb2> indicators;
  };

  bool fits(const Params& row, std::size_t index);
  void fill(const std::vector<Params>& rows);

  std::size_t first_;
  std::size_t size_ = 0;
  std::vector<Column> columns_;
};

}  // namespace veltrin::db::oci
