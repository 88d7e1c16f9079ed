#pragma once

// The export mailer: fetches the two export queries, writes each result as a
// CSV file named after the hotel's key, zips large files when asked to, and
// mails each file. Every line goes to the log under [EXPORT]. No operation
// raises: each logs its failures and reports them in its result.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/oracle.h"
#include "core/log/logger.h"
#include "core/mail/mailer.h"
#include "core/settings/config.h"
#include "features/export_csv_writer.h"
#include "features/export_figures.h"
#include "features/export_mail_sender.h"
#include "features/export_query_files.h"
#include "util/http_client.h"
#include "util/result.h"
#include "util/temporary_files.h"

namespace veltrin {

// What the export mailer takes from the rest of the program: the program's
// own parts, or a test's.
struct ExportEnvironment {
  // Required: the settings store, read again before the mails are sent.
  std::shared_ptr<Config> settings;
  ComponentLogger logger{"EXPORT"};
  // The database's parts; its settings are replaced by the store above.
  OracleEnvironment oracle;
  // Transport of the mails; its settings and logger are replaced by the two above.
  MailEnvironment mail;
  // Verify the query server against this file alone (tests).
  std::optional<std::filesystem::path> ca_file;
  http::Timeouts fetch_timeouts{std::chrono::seconds(30), std::chrono::seconds(60)};
  // Where a run lists the zips it makes for mailing, for whoever abandons it;
  // null: not listed.
  std::shared_ptr<TemporaryFiles> temporary_files;
  // Where a mail not sent for now waits to be sent again, as a mail of `run`;
  // null: such a mail fails the run.
  Outbox* outbox = nullptr;
  std::optional<RunRef> run;
};

// The two export files of a run that wrote both, and the key they are named after.
struct ExportFiles {
  std::string main_file;
  std::string blocks_file;
  std::string hotel_key;
};

// One run: made, run, cleaned up. Runs on the task queue's worker.
class ExportMailer {
 public:
  explicit ExportMailer(ExportEnvironment environment);
  ExportMailer(const ExportMailer&) = delete;
  ExportMailer& operator=(const ExportMailer&) = delete;

  // Fetches `url` into `local_filename`, replaced only by a complete fetch;
  // succeeds when fetched or when an earlier local copy stands in, the
  // latter kept as a warning of the run.
  Result<void> download_sql_file(const std::string& url, const std::string& local_filename);
  // The file's text; fails when it cannot be read or is not UTF-8.
  Result<std::string> read_sql_file(const std::string& filename);
  Result<std::string> get_hotel_key();
  // Streams the rows of `sql` (one query, run read-only) into `csv_filename`:
  // each row's first column, in file_encoding, ended by CR LF. Fails when the
  // database, the encoding or the file fails, the query's failure part-way included.
  Result<void> execute_query_to_csv(const std::string& sql, const std::string& csv_filename);
  // Both files written; else the first failure met, with its kind: a missing
  // setting, a fetch, an unreadable query file, the database (both queries
  // are run even when the first fails; their log lines tell which file was written).
  Result<ExportFiles> run_export();
  // The path to attach: "{file_path}.zip" when compression is on and the file
  // is larger than `max_size_mb` MiB, else `file_path` (also when zipping fails).
  std::string compress_file_if_needed(const std::string& file_path, int max_size_mb = 20);
  // Succeeds only when both mails were accepted; the zips made are removed.
  Result<void> send_emails(const std::string& main_csv, const std::string& blocks_csv,
                           const std::string& hotel_key);
  // Succeeds only when both files were produced and both mails accepted or
  // kept in the outbox; else the failure of the export or of the first
  // refused mail.
  Result<void> run_export_mailer();
  void cleanup();

  const ExportFigures& figures() const { return figures_; }
  // What the run did not do as asked though it went on: "the query could not
  // be downloaded: {cause}; the stored one was used", once per query.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // "waiting to be sent again (attempt 2 of 5): {cause}" when a mail of the
  // run waits in the outbox.
  const std::optional<std::string>& waiting_note() const { return mail_sender_.waiting_note(); }

 private:
  ExportEnvironment environment_;
  std::shared_ptr<Config> config_;
  const ComponentLogger& logger_;
  std::unique_ptr<OracleWrapper> oracle_wrapper_;
  ExportQueryFiles query_files_;
  ExportCsvWriter csv_writer_;
  ExportMailSender mail_sender_;
  ExportFigures figures_;
  std::vector<std::string> warnings_;
};

// Makes an ExportMailer, runs it and cleans it up.
bool run_export_mailer(const ExportEnvironment& environment);
Result<ExportFiles> run_export_only(const ExportEnvironment& environment);

}  // namespace veltrin
