#pragma once

// One day's prices as the PMS gives them: the text of m_qxpricejson for the
// day, read through the shared database wrapper. Logs under [PRICE].

#include <optional>
#include <string>

#include "core/db/oracle.h"
#include "core/log/logger.h"
#include "util/result.h"

namespace veltrin {

class PriceDaySource {
 public:
  // `wrapper` and `logger` outlive the source.
  PriceDaySource(OracleWrapper& wrapper, const ComponentLogger& logger);

  // The day's JSON text (`date_str` dd.mm.yyyy, sent as a bound parameter);
  // absent when the database has no value for the day; the database's failure
  // (logged by the database layer) when the query failed. The wrapper
  // connects when it holds no connection. Raises when the value cannot be read.
  Result<std::optional<std::string>> fetch(const std::string& date_str) const;

 private:
  OracleWrapper& wrapper_;
  const ComponentLogger& logger_;
};

}  // namespace veltrin
