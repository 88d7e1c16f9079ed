#pragma once

// One export file from one query: each row's first column, in the file
// encoding, ended by CR LF, written as the rows arrive from the database.
// Logs under [EXPORT].

#include <memory>
#include <string>

#include "core/db/oracle.h"
#include "core/log/logger.h"
#include "core/settings/config.h"
#include "features/export_figures.h"
#include "util/result.h"

namespace veltrin {

class ExportCsvWriter {
 public:
  // `wrapper` and `logger` outlive the writer; file_encoding is read from
  // `config` at each file (cp1251 when absent).
  ExportCsvWriter(OracleWrapper& wrapper, std::shared_ptr<Config> config,
                  const ComponentLogger& logger);

  // Streams the rows of `sql` (one query, run read-only) into `csv_filename`,
  // connecting the wrapper first when it holds no connection; the rows
  // written and the file count in `figures`. Rows written before a failure
  // stay in the file. Fails with the database's failure and kind (the
  // connection, or the query, also part-way), bad_input for an encoding that
  // is unknown or cannot represent a character, local_file when the file
  // cannot be written.
  Result<void> write(const std::string& sql, const std::string& csv_filename,
                     ExportFigures& figures);

 private:
  Result<void> write_rows(QueryStream& rows, const std::string& csv_filename,
                          ExportFigures& figures);

  OracleWrapper& wrapper_;
  std::shared_ptr<Config> config_;
  const ComponentLogger& logger_;
};

}  // namespace veltrin
