#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/oci/oci_session.h"

namespace veltrin::db::oci {

// The define buffers of an executed query: one array per column, `capacity`
// rows deep, filled by each array fetch. Numbers arrive as text and become
// integers when whole, else numbers; CLOBs are read whole through their
// locators; every other type arrives as the client's text for it.
// Used under the session's lock.
class FetchColumns {
 public:
  // Describes and defines every column of `statement`. Raises DatabaseError.
  FetchColumns(OciSession& session, OCIStmt* statement, std::size_t capacity);
  ~FetchColumns();
  FetchColumns(const FetchColumns&) = delete;
  FetchColumns& operator=(const FetchColumns&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Raises DatabaseError when a value of the row at `index` arrived cut short.
  void check_complete(std::size_t index) const;
  // Writes the row at `index` of the last fetch into `row`. Raises DatabaseError.
  void read_row(std::size_t index, Row& row);

 private:
  enum class Kind { Text, Number, Clob };
  struct Column {
    Kind kind = Kind::Text;
    sb4 width = 0;  // bytes per row in `data`
    std::vector<char> data;
    std::vector<sb2> indicators;
    std::vector<ub2> lengths;
    std::vector<ub2> codes;
    std::vector<OCILobLocator*> locators;
  };

  void define(OCIStmt* statement, ub4 position, Column& column);
  Value read_clob(OCILobLocator* locator);
  void free_locators();

  OciSession& session_;
  std::size_t capacity_;
  std::vector<Column> columns_;
};

// A NUMBER's text as the client writes it ("42", "-.5", "1,25" under a
// territory with a decimal comma, "1.0E+40"): an integer when it is whole and
// fits, else a number. Raises DatabaseError for text that is no number.
Value number_value(std::string_view text);

}  // namespace veltrin::db::oci
