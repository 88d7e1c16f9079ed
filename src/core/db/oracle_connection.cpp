/*
 * Opens database connections and reads single values, turning exceptions from the driver and the
 * settings into logged results. connect takes the given string or reads it from the settings, sets
 * NLS_LANG, opens through the environment's open function and then asks the database for the
 * hotel's name. execute_scalar either borrows the caller's connection or makes one through connect
 * and closes it afterwards; both ways end in query_scalar. The shared state is the process
 * environment, where writes of NLS_LANG go through one mutex.
 */
#include "core/db/oracle_connection.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "core/db/database_failure.h"
#include "core/db/driver/connect_string.h"
#include "core/db/driver/value_text.h"
#include "util/environment.h"

namespace veltrin {
namespace {

// Keeps only the text before the first comma: 'Grand Hotel,Berlin,2' gives 'Grand Hotel'. A value
// that starts with a comma leaves an empty string, which Oracle returns as null, so the check
// below counts it as no name.
const char* const kHotelQuery =
    "select REGEXP_REPLACE(wuss_value, ',.*') hotelname from wuss where wuss_name = 'Hotelid'";

bool is_null(const db::Value& value) { return std::holds_alternative<std::monostate>(value); }

// The setting's text ("" when missing), or why it cannot be read, which is logged.
Result<std::string> read_setting(const OracleEnvironment& environment, const std::string& key) {
  // The read itself can throw, for instance on a bare percent sign, so it is turned into a failure
  // here. A missing key is no failure: it gives an empty string, and each caller decides what that
  // means.
  try {
    return environment.settings->get(key).value_or("");
  } catch (const std::exception& error) {
    std::string line =
        fmt::format("Cannot read setting {}: {} (a percent sign is written %% in settings.ini)",
                    key, error.what());
    environment.logger.error(line);
    return Failure{FailureKind::bad_input, line};
  }
}

// Serialises writes of NLS_LANG: connections are opened from several threads.
std::mutex nls_lang_mutex;

}  // namespace

// Only close() is attempted; the connection object stays with its owner, who still has to destroy
// it.
void close_quietly(db::Connection& connection) {
  try {
    connection.close();
  } catch (const std::exception&) {
    // A connection being dropped is often a dead one.
  }
}

// The environment comes in by value, so the caller's own copy keeps its old settings while the log
// and the open function carry over.
OracleEnvironment with_settings(OracleEnvironment environment, std::shared_ptr<Config> settings) {
  environment.settings = std::move(settings);
  return environment;
}

void set_nls_lang(const std::string& value, const OracleEnvironment& environment) {
  {
    // The comparison and the write share one lock, so no other call of this function can change
    // the variable between them. The lock ends with the block, before the success line is logged.
    std::lock_guard lock(nls_lang_mutex);
    if (environment::get_variable("NLS_LANG") != value &&
        !environment::set_variable("NLS_LANG", value)) {
      environment.logger.error("Failed to set NLS_LANG to: " + value);
      return;
    }
  }
  environment.logger.info("NLS_LANG set to: " + value);
}

Result<std::unique_ptr<db::Connection>> connect(std::optional<std::string> connect_string,
                                                const OracleEnvironment& environment) {
  const ComponentLogger& logger = environment.logger;
  // The settings are consulted only when the optional holds nothing; a given string is used as it
  // stands.
  if (!connect_string) {
    Result<std::string> setting = read_setting(environment, "oracleconnectstring");
    if (!setting) return setting.failure();
    connect_string = std::move(*setting);
    if (connect_string->empty()) {
      const char* line = "Oracle connection string not found in settings.ini";
      logger.error(line);
      return Failure{FailureKind::bad_input, line};
    }
  }
  try {
    // Must come before the open below, since a connection picks NLS_LANG up when it is opened. The
    // setting is optional: a failed read has already been logged by read_setting and an empty
    // value leaves the variable alone, and in both cases connecting goes on.
    if (auto nls_lang = read_setting(environment, "nls_lang"); nls_lang && !nls_lang->empty())
      set_nls_lang(*nls_lang, environment);
    logger.info("Connecting to Oracle with connection string: " +
                db::without_password(*connect_string));
    std::unique_ptr<db::Connection> connection = environment.open(*connect_string);
    logger.info("Oracle connection established successfully");
    // The check reports its errors through an absent name and not an exception, so a failing hotel
    // query ends in a warning and the open connection is still returned.
    if (auto hotel_name = verify_hotel_connection(*connection, environment)) {
      logger.info("Connected to hotel: " + *hotel_name);
    } else {
      logger.warning("Hotel verification failed, but connection remains active");
    }
    // Ownership passes to the caller, who closes the connection.
    return connection;
  } catch (const db::DatabaseError& error) {
    // DatabaseError is caught ahead of std::exception so that the failure is built by
    // database_failure; other exceptions become internal failures.
    logger.error(fmt::format("Oracle connection failed: {}", error.what()));
    return db::database_failure(error);
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during Oracle connection: {}", error.what()));
    return Failure{FailureKind::internal, error.what()};
  }
}

std::optional<std::string> verify_hotel_connection(db::Connection& connection,
                                                   const OracleEnvironment& environment) {
  const ComponentLogger& logger = environment.logger;
  logger.debug("Verifying hotel connection with query");
  try {
    std::unique_ptr<db::Cursor> cursor = connection.cursor();
    cursor->execute(kHotelQuery);
    std::optional<db::Row> row = cursor->fetchone();
    cursor->close();
    // The order matters: front() may be called only once a row is known to exist and to have a
    // column. No row, a null and an empty text all fall through to the same warning and an absent
    // name.
    if (row && !row->empty() && !is_null(row->front())) {
      std::string hotel_name = db::value_text(row->front());
      if (!hotel_name.empty()) {
        logger.info("Hotel verification successful: " + hotel_name);
        return hotel_name;
      }
    }
    logger.warning("Hotel verification query returned no results");
  } catch (const db::DatabaseError& error) {
    logger.error(fmt::format("Hotel verification query failed: {}", error.what()));
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during hotel verification: {}", error.what()));
  }
  return std::nullopt;
}

namespace {

// The first value of the first row on `connection`, with the layer's log lines.
// GCC 12 takes the move of a value holding no number for a read of one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Runs the statement on a connection it neither opens nor closes. At most one row is fetched, so
// further rows and columns are ignored, and a failure is logged together with its SQL.
Result<db::Value> query_scalar(const std::string& sql, const db::Params& params,
                                              db::Connection& connection,
                                              const ComponentLogger& logger) {
  try {
    std::unique_ptr<db::Cursor> cursor = connection.cursor();
    logger.debug("Executing scalar query: " + sql);
    cursor->execute(sql, params);
    std::optional<db::Row> row = cursor->fetchone();
    cursor->close();
    if (!row || row->empty()) {
      logger.debug("Scalar query returned no results");
      // A default Value is the null alternative, so callers cannot tell a query without rows from
      // one whose first value is null.
      return db::Value();
    }
    logger.debug("Scalar query result: " + db::value_text(row->front()));
    return std::move(row->front());
  } catch (const db::DatabaseError& error) {
    logger.error(fmt::format("Oracle scalar query failed: {}", error.what()));
    logger.error("SQL: " + sql);
    return db::database_failure(error);
  } catch (const std::exception& error) {
    logger.error(fmt::format("Unexpected error during scalar query: {}", error.what()));
    logger.error("SQL: " + sql);
    return Failure{FailureKind::internal, error.what()};
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

Result<db::Value> execute_scalar(const std::string& sql, const db::Params& params,
                                                db::Connection* connection,
                                                const OracleEnvironment& environment) {
  // A borrowed connection stays open after the call, which lets the caller run several statements
  // in one transaction.
  if (connection != nullptr) return query_scalar(sql, params, *connection, environment.logger);
  auto opened = connect(std::nullopt, environment);
  if (!opened) return opened.failure();
  Result<db::Value> result =
      query_scalar(sql, params, **opened, environment.logger);
  // Reached after a failed query as well, because query_scalar returns its failure as a result;
  // the outcome is already held when the connection closes.
  close_quietly(**opened);
  return result;
}

}  // namespace veltrin
