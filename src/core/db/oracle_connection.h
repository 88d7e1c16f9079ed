#pragma once

// Connections to the PMS database from the settings, the hotel check and single
// values. Failures are logged under [ORACLE] and returned with the database's
// own text (the ORA- message), never raised; a connect string's password
// never reaches a reason.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/db/open_connection.h"
#include "core/log/logger.h"
#include "core/settings/config.h"
#include "util/result.h"

namespace veltrin {

// What this layer takes from the rest of the program: the program's own
// settings and log, or a test's.
struct OracleEnvironment {
  // Required. Read at each connection: oracleconnectstring (when no string is
  // given) and nls_lang.
  std::shared_ptr<Config> settings;
  // Opens a connection from a connect string; raises db::DatabaseError.
  std::function<std::unique_ptr<db::Connection>(const std::string&)> open = db::open_connection;
  ComponentLogger logger{"ORACLE"};
};

// `environment` over the settings store `settings`: the parts that own a store
// hand it to the database layer they use.
OracleEnvironment with_settings(OracleEnvironment environment, std::shared_ptr<Config> settings);

// Closes a connection that is being dropped; one that cannot be closed is
// dropped all the same.
void close_quietly(db::Connection& connection);

// Sets NLS_LANG for every connection opened after it and logs it. The
// environment is written under one lock and only when the value differs; a
// write the system refuses is logged as an error.
void set_nls_lang(const std::string& value, const OracleEnvironment& environment);

// Opens a connection from `connect_string`, or from the setting
// oracleconnectstring when none is given, and checks the hotel's name (a
// failed check leaves the connection usable). Fails bad_input without a
// connect string, else with the database's message (logged).
Result<std::unique_ptr<db::Connection>> connect(std::optional<std::string> connect_string,
                                                const OracleEnvironment& environment);

// The hotel's name from the PMS, or absent when the query fails or gives none.
std::optional<std::string> verify_hotel_connection(db::Connection& connection,
                                                   const OracleEnvironment& environment);

// The first column of the first row, null (monostate) for no row or a null
// value; or the failure (logged). Without a connection, one is opened and closed for
// the call.
Result<db::Value> execute_scalar(const std::string& sql, const db::Params& params,
                                                db::Connection* connection,
                                                const OracleEnvironment& environment);

}  // namespace veltrin
