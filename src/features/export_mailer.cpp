#include "features/export_mailer.h"

#include <fmt/format.h>

#include <exception>

namespace veltrin {
namespace {

constexpr const char* kMainQueryFile = "select.sql";
constexpr const char* kBlocksQueryFile = "selectBlocks.sql";

// An absent setting and one present but empty are treated alike.
bool missing(const std::optional<std::string>& value) { return !value || value->empty(); }

std::string csv_file(const std::string& key) { return key + ".csv"; }

// Works on a copy, so the caller's environment keeps its own mail settings and logger.
MailEnvironment mail_environment(const ExportEnvironment& environment) {
  MailEnvironment mail = environment.mail;
  mail.settings = environment.settings;
  mail.logger = environment.logger;
  return mail;
}

}  // namespace

ExportMailer::ExportMailer(ExportEnvironment environment)
    : environment_(std::move(environment)),
      config_(environment_.settings),
      logger_(environment_.logger),
      oracle_wrapper_(
          create_oracle_wrapper(with_settings(environment_.oracle, environment_.settings))),
      query_files_(config_, logger_, environment_.ca_file, environment_.fetch_timeouts),
      csv_writer_(*oracle_wrapper_, config_, logger_),
      mail_sender_(config_, create_mailer(mail_environment(environment_)), logger_,
                   environment_.temporary_files, environment_.outbox, environment_.run) {}

Result<void> ExportMailer::download_sql_file(const std::string& url,
                                             const std::string& local_filename) {
  Result<QueryDownload> downloaded = query_files_.download(url, local_filename);
  if (!downloaded) return downloaded.failure();
  if (downloaded->stood_in_for) {
    warnings_.push_back(
        fmt::format("the query could not be downloaded: {}; the stored one was used",
                    downloaded->stood_in_for->reason));
  }
  return {};
}

Result<std::string> ExportMailer::read_sql_file(const std::string& filename) {
  return query_files_.read(filename);
}

// An exception while reading the settings is reported as bad_input, the same kind as a missing
// key.
Result<std::string> ExportMailer::get_hotel_key() {
  try {
    std::optional<std::string> key = config_->get("hotel_key");
    if (missing(key)) {
      logger_.error("Hotel key not found in settings.ini");
      return Failure{FailureKind::bad_input, "Hotel key not found in settings.ini"};
    }
    logger_.info("Hotel key retrieved from settings: " + *key);
    return *key;
  } catch (const std::exception& error) {
    std::string line = fmt::format("Error reading hotel key from settings: {}", error.what());
    logger_.error(line);
    return Failure{FailureKind::bad_input, line};
  }
}

Result<void> ExportMailer::execute_query_to_csv(const std::string& sql,
                                                const std::string& csv_filename) {
  return csv_writer_.write(sql, csv_filename, figures_);
}

Result<ExportFiles> ExportMailer::run_export() {
  // Logs which step failed but returns the failure that caused it, so the caller still gets the
  // original kind and reason.
  auto failed = [this](const std::string& line, Failure failure) {
    logger_.error(line);
    return failure;
  };
  try {
    std::optional<std::string> url = config_->get("url");
    std::optional<std::string> block_url = config_->get("block-url");
    // Both addresses are checked before the first fetch, so an incomplete configuration leaves the
    // local query files untouched.
    if (missing(url) || missing(block_url)) {
      return failed("URLs not found in configuration",
                    Failure{FailureKind::bad_input, "URLs not found in configuration"});
    }
    if (Result<void> main = download_sql_file(*url, kMainQueryFile); !main)
      return failed("Failed to download main SQL file", main.failure());
    if (Result<void> blocks = download_sql_file(*block_url, kBlocksQueryFile); !blocks)
      return failed("Failed to download blocks SQL file", blocks.failure());
    // Both files are read before either result is checked, so when both are unreadable the log
    // names both.
    Result<std::string> main_sql = read_sql_file(kMainQueryFile);
    Result<std::string> blocks_sql = read_sql_file(kBlocksQueryFile);
    if (!main_sql || !blocks_sql)
      return failed("Failed to read SQL files",
                    !main_sql ? main_sql.failure() : blocks_sql.failure());
    // An empty file is read successfully, so it has to be caught here before it reaches the
    // database as a query.
    if (main_sql->empty() || blocks_sql->empty())
      return failed("Failed to read SQL files",
                    Failure{FailureKind::bad_input, "An export query file is empty"});
    Result<std::string> hotel_key = get_hotel_key();
    if (!hotel_key) return failed("Failed to get hotel key", hotel_key.failure());
    // The key H1 gives H1.csv and BLOCKS-H1.csv.
    ExportFiles files{csv_file(*hotel_key), csv_file(blocks_key(*hotel_key)), *hotel_key};

    logger_.info("Starting MAIN export process");
    Result<void> main_done = execute_query_to_csv(*main_sql, files.main_file);
    if (main_done) {
      logger_.info("MAIN export completed successfully");
    } else {
      logger_.error("MAIN export failed");
    }
    logger_.info("Starting BLOCKS export process");
    Result<void> blocks_done = execute_query_to_csv(*blocks_sql, files.blocks_file);
    if (blocks_done) {
      logger_.info("BLOCKS export completed successfully");
    } else {
      logger_.error("BLOCKS export failed");
    }
    // One failed export fails the run, even if the other file is complete. When both failed, the
    // main export's failure is the one returned.
    if (!main_done || !blocks_done) {
      return failed("Export process partially failed",
                    !main_done ? main_done.failure() : blocks_done.failure());
    }
    logger_.info("Export process completed successfully");
    return files;
  } catch (const std::exception& error) {
    std::string line = fmt::format("Unexpected error in export process: {}", error.what());
    return failed(line, Failure{FailureKind::internal, line});
  }
}

std::string ExportMailer::compress_file_if_needed(const std::string& file_path, int max_size_mb) {
  return mail_sender_.compress_if_needed(file_path, max_size_mb);
}

Result<void> ExportMailer::send_emails(const std::string& main_csv, const std::string& blocks_csv,
                                       const std::string& hotel_key) {
  return mail_sender_.send(main_csv, blocks_csv, hotel_key, figures_);
}

Result<void> ExportMailer::run_export_mailer() {
  try {
    Result<ExportFiles> exported = run_export();
    if (!exported) {
      logger_.error("Export process failed, skipping email sending");
      return exported.failure();
    }
    Result<void> sent =
        send_emails(exported->main_file, exported->blocks_file, exported->hotel_key);
    if (!sent) {
      logger_.error("Email sending failed, but CSV files were generated");
      return sent;
    }
    if (figures_.mails_waiting > 0) {
      logger_.warning(fmt::format(
          "ExportMailer process completed; {} email(s) wait in the outbox to be sent again",
          figures_.mails_waiting));
    } else {
      logger_.info("ExportMailer process completed successfully");
    }
    return {};
  } catch (const std::exception& error) {
    std::string line = fmt::format("Unexpected error in ExportMailer process: {}", error.what());
    logger_.error(line);
    return Failure{FailureKind::internal, line};
  }
}

// Called after failed runs too, so an exception from disconnecting is logged and goes no further.
void ExportMailer::cleanup() {
  try {
    oracle_wrapper_->disconnect();
    logger_.info("Oracle connection closed");
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error during cleanup: {}", error.what()));
  }
}

// The caller learns only whether the whole run succeeded; the reason for a failure is in the log.
bool run_export_mailer(const ExportEnvironment& environment) {
  ExportMailer mailer(environment);
  bool sent = mailer.run_export_mailer().ok();
  mailer.cleanup();
  return sent;
}

// Stops after the CSV files and sends no mail. The result is held while cleanup() closes the
// connection, then returned.
Result<ExportFiles> run_export_only(const ExportEnvironment& environment) {
  ExportMailer mailer(environment);
  Result<ExportFiles> files = mailer.run_export();
  mailer.cleanup();
  return files;
}

}  // namespace veltrin
