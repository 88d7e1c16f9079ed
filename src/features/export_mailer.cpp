#include "features/export_mailer.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/db/driver/value_text.h"
#include "features/file_zip.h"
#include "util/text.h"
#include "util/text_encoding.h"

namespace veltrin {
namespace {

constexpr const char* kMainQueryFile = "select.sql";
constexpr const char* kBlocksQueryFile = "selectBlocks.sql";
constexpr std::size_t kWriteChunk = 1 << 16;

bool missing(const std::optional<std::string>& value) { return !value || value->empty(); }

// The blocks export's key, from the hotel's: its file's name and its mail's subject.
std::string blocks_key(const std::string& hotel_key) { return "BLOCKS-" + hotel_key; }

std::string csv_file(const std::string& key) { return key + ".csv"; }

// A first column as its line's text: a text as it is, a whole number in
// decimal digits, NULL as an empty line.
void append_first_column(const db::Row& row, std::string& line) {
  if (row.empty() || std::holds_alternative<std::monostate>(row.front())) return;
  db::append_value_text(row.front(), line);
}

// Appends the encoding of `lines` (CR LF ended), in one call as a rule. When
// a character cannot be encoded, appends the whole lines before its line and
// raises: a line is written whole or not at all.
void encode_whole_lines(text::TextEncoder& encoder, const std::string& lines, std::string& out) {
  std::size_t before = out.size();
  try {
    encoder.encode(lines, out);
    return;
  } catch (const std::exception&) {
    out.resize(before);
  }
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find("\r\n", at) + 2;
    std::size_t line_start = out.size();
    try {
      encoder.encode(std::string_view(lines).substr(at, end - at), out);
    } catch (...) {
      out.resize(line_start);
      throw;
    }
    at = end;
  }
}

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
      mailer_(create_mailer(mail_environment(environment_))),
      http_client_(environment_.ca_file) {}

Result<void> ExportMailer::download_sql_file(const std::string& url,
                                             const std::string& local_filename) {
  bool local_copy = std::filesystem::exists(local_filename);
  if (!config_->get_auto_update_sql()) {
    if (local_copy) {
      logger_.info("Auto-update disabled, using existing local SQL file: " + local_filename);
      return {};
    }
    std::string line = "Auto-update disabled but no local SQL file found: " + local_filename;
    logger_.error(line);
    return Failure{FailureKind::local_file, line};
  }
  logger_.info("Downloading SQL file from: " + url);
  Result<void> downloaded = http_client_.download(url, local_filename, environment_.fetch_timeouts);
  if (downloaded) {
    logger_.info("SQL file downloaded successfully: " + local_filename);
    return {};
  }
  std::string line =
      downloaded.kind() == FailureKind::local_file
          ? "Unexpected error downloading SQL file: " + downloaded.reason()
          : fmt::format("Failed to download SQL file from {}: {}", url, downloaded.reason());
  logger_.error(line);
  if (std::filesystem::exists(local_filename)) {
    logger_.info("Using existing local copy: " + local_filename);
    return {};
  }
  logger_.error("No local copy available for: " + local_filename);
  return Failure{downloaded.kind(), line};
}

Result<std::string> ExportMailer::read_sql_file(const std::string& filename) {
  std::ifstream file(filename, std::ios::binary);
  std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::string error;
  if (!file.is_open()) {
    error = "No such file or cannot open: '" + filename + "'";
  } else if (file.bad()) {
    error = "cannot read '" + filename + "'";
  } else if (auto bad = text::first_invalid_utf8(content)) {
    error = fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}",
                        static_cast<unsigned char>(content[*bad]), *bad);
  }
  if (!error.empty()) {
    std::string line = fmt::format("Failed to read SQL file {}: {}", filename, error);
    logger_.error(line);
    return Failure{FailureKind::local_file, line};
  }
  logger_.info("SQL file read successfully: " + filename);
  return content;
}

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
  try {
    if (!oracle_wrapper_->is_connected()) {
      if (Result<void> connected = oracle_wrapper_->connect(); !connected) {
        logger_.error("Failed to connect to Oracle database");
        return Failure{connected.kind(),
                       "Failed to connect to Oracle database: " + connected.reason()};
      }
    }
    if (std::optional<std::string> hotel = oracle_wrapper_->get_hotel_name()) {
      logger_.info("Connected to database for hotel: " + *hotel);
    } else {
      logger_.warning("Hotel name verification failed during export, continuing with process");
    }
    logger_.info("Executing query for CSV: " + csv_filename);
    logger_.debug("SQL: " + sql);
    QueryStream rows = oracle_wrapper_->stream_read_only_query(sql);
    write_rows(rows, csv_filename);
    ++figures_.files_written;
    logger_.info("CSV file created successfully: " + csv_filename);
    return {};
  } catch (const std::exception& error) {
    std::string line =
        fmt::format("Error executing query to CSV {}: {}", csv_filename, error.what());
    logger_.error(line);
    return Failure{FailureKind::refused, line};
  }
}

// Rows go out as they arrive, through a buffer of a fixed size: an export is
// never held whole in memory. A stream that ends by failure fails the file,
// so that a truncated export is never taken for a complete one.
void ExportMailer::write_rows(QueryStream& rows, const std::string& csv_filename) {
  text::TextEncoder encoder(config_->get("file_encoding").value_or("cp1251"));
  std::ofstream file(csv_filename, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot create " + csv_filename);
  std::string lines;  // one batch of lines in UTF-8
  std::string encoded;
  auto flush = [&] {
    file.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
    encoded.clear();
    if (!file) throw std::runtime_error("cannot write " + csv_filename);
  };
  try {
    while (const Batch* batch = rows.next()) {
      lines.clear();
      for (const db::Row& row : *batch) {
        append_first_column(row, lines);
        lines += "\r\n";
      }
      figures_.rows_written += static_cast<long long>(batch->size());
      encode_whole_lines(encoder, lines, encoded);
      if (encoded.size() >= kWriteChunk) flush();
    }
  } catch (...) {
    flush();  // what was written before the failure stays in the file
    throw;
  }
  flush();
  if (Result<void> end = rows.outcome(); !end) throw std::runtime_error(end.reason());
}

ExportResult ExportMailer::run_export() {
  auto failed = [this](const std::string& line, std::string reason) {
    logger_.error(line);
    ExportResult result;
    result.reason = std::move(reason);
    return result;
  };
  try {
    std::optional<std::string> url = config_->get("url");
    std::optional<std::string> block_url = config_->get("block-url");
    if (missing(url) || missing(block_url))
      return failed("URLs not found in configuration", "URLs not found in configuration");
    if (Result<void> main = download_sql_file(*url, kMainQueryFile); !main)
      return failed("Failed to download main SQL file", main.reason());
    if (Result<void> blocks = download_sql_file(*block_url, kBlocksQueryFile); !blocks)
      return failed("Failed to download blocks SQL file", blocks.reason());
    Result<std::string> main_sql = read_sql_file(kMainQueryFile);
    Result<std::string> blocks_sql = read_sql_file(kBlocksQueryFile);
    if (!main_sql || !blocks_sql)
      return failed("Failed to read SQL files",
                    !main_sql ? main_sql.reason() : blocks_sql.reason());
    if (main_sql->empty() || blocks_sql->empty())
      return failed("Failed to read SQL files", "An export query file is empty");
    Result<std::string> hotel_key = get_hotel_key();
    if (!hotel_key) return failed("Failed to get hotel key", hotel_key.reason());
    std::string main_file = csv_file(*hotel_key);
    std::string blocks_file = csv_file(blocks_key(*hotel_key));

    logger_.info("Starting MAIN export process");
    Result<void> main_done = execute_query_to_csv(*main_sql, main_file);
    if (main_done) {
      logger_.info("MAIN export completed successfully");
    } else {
      logger_.error("MAIN export failed");
    }
    logger_.info("Starting BLOCKS export process");
    Result<void> blocks_done = execute_query_to_csv(*blocks_sql, blocks_file);
    if (blocks_done) {
      logger_.info("BLOCKS export completed successfully");
    } else {
      logger_.error("BLOCKS export failed");
    }
    ExportResult result;
    result.success = main_done && blocks_done;
    result.hotel_key = *hotel_key;
    if (main_done) result.main_file = main_file;
    if (blocks_done) result.blocks_file = blocks_file;
    if (result.success) {
      logger_.info("Export process completed successfully");
    } else {
      result.reason = !main_done ? main_done.reason() : blocks_done.reason();
      logger_.error("Export process partially failed");
    }
    return result;
  } catch (const std::exception& error) {
    std::string line = fmt::format("Unexpected error in export process: {}", error.what());
    return failed(line, line);
  }
}

std::string ExportMailer::compress_file_if_needed(const std::string& file_path, int max_size_mb) {
  try {
    if (!config_->get_compress_attachments()) {
      logger_.info("Attachment compression disabled in settings");
      return file_path;
    }
    double size_mb = static_cast<double>(std::filesystem::file_size(file_path)) / 1048576.0;
    if (size_mb <= max_size_mb) {
      logger_.info(
          fmt::format("File size {:.2f}MB is within limit, no compression needed", size_mb));
      return file_path;
    }
    logger_.info(fmt::format("File size {:.2f}MB exceeds limit, compressing...", size_mb));
    std::string zip_path = file_path + ".zip";
    if (environment_.temporary_files) environment_.temporary_files->add(zip_path);
    zip_one_file(file_path, zip_path);
    double zip_mb = static_cast<double>(std::filesystem::file_size(zip_path)) / 1048576.0;
    logger_.info(fmt::format("File compressed to {:.2f}MB", zip_mb));
    return zip_path;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error compressing file {}: {}", file_path, error.what()));
    return file_path;
  }
}

Result<void> ExportMailer::send_emails(const std::string& main_csv, const std::string& blocks_csv,
                                       const std::string& hotel_key) {
  try {
    config_->reload();
    std::string main_attachment = compress_file_if_needed(main_csv);
    std::string blocks_attachment = compress_file_if_needed(blocks_csv);
    std::string sendfrom = config_->get("sendfrom").value_or("");
    std::string sendto = config_->get("sendto").value_or("");
    auto send = [&](const std::string& key, const std::string& attachment) {
      logger_.info(fmt::format("Email details - From: {}, To: {}, Subject: {}, Attachment: {}",
                               sendfrom, sendto, key, attachment));
      Result<void> sent = mailer_->send_email_with_attachment(key, key, attachment);
      if (sent) ++figures_.mails_sent;
      return sent;
    };

    logger_.info("Sending main export email for hotel key: " + hotel_key);
    Result<void> main_sent = send(hotel_key, main_attachment);
    if (main_sent) {
      logger_.info("Main export email sent successfully");
    } else {
      logger_.error("Failed to send main export email");
    }
    std::string blocks = blocks_key(hotel_key);
    logger_.info("Sending blocks export email for hotel key: " + blocks);
    Result<void> blocks_sent = send(blocks, blocks_attachment);
    if (blocks_sent) {
      logger_.info("Blocks export email sent successfully");
    } else {
      logger_.error("Failed to send blocks export email");
    }
    for (const auto& [attachment, csv] :
         {std::pair{main_attachment, main_csv}, std::pair{blocks_attachment, blocks_csv}}) {
      if (attachment != csv && std::filesystem::remove(attachment)) {
        logger_.info("Cleaned up compressed file: " + attachment);
      }
      if (attachment != csv && environment_.temporary_files) {
        environment_.temporary_files->forget(attachment);
      }
    }
    if (!main_sent) return main_sent;
    return blocks_sent;
  } catch (const std::exception& error) {
    std::string line = fmt::format("Error sending emails: {}", error.what());
    logger_.error(line);
    return Failure{FailureKind::internal, line};
  }
}

Result<void> ExportMailer::run_export_mailer() {
  try {
    ExportResult exported = run_export();
    if (!exported.success) {
      logger_.error("Export process failed, skipping email sending");
      return Failure{FailureKind::refused, exported.reason};
    }
    Result<void> sent =
        send_emails(*exported.main_file, *exported.blocks_file, *exported.hotel_key);
    if (!sent) {
      logger_.error("Email sending failed, but CSV files were generated");
      return sent;
    }
    logger_.info("ExportMailer process completed successfully");
    return {};
  } catch (const std::exception& error) {
    std::string line = fmt::format("Unexpected error in ExportMailer process: {}", error.what());
    logger_.error(line);
    return Failure{FailureKind::internal, line};
  }
}

void ExportMailer::cleanup() {
  try {
    oracle_wrapper_->disconnect();
    logger_.info("Oracle connection closed");
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error during cleanup: {}", error.what()));
  }
}

bool run_export_mailer(const ExportEnvironment& environment) {
  ExportMailer mailer(environment);
  bool sent = mailer.run_export_mailer().ok();
  mailer.cleanup();
  return sent;
}

ExportResult run_export_only(const ExportEnvironment& environment) {
  ExportMailer mailer(environment);
  ExportResult result = mailer.run_export();
  mailer.cleanup();
  return result;
}

}  // namespace veltrin
