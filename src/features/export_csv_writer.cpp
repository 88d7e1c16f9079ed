#include "features/export_csv_writer.h"

#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "core/db/driver/value_text.h"
#include "util/text_encoding.h"

namespace veltrin {
namespace {

constexpr std::size_t kWriteChunk = 1 << 16;

// A first column as its line's text: a text as it is, a whole number in
// decimal digits, NULL as an empty line.
void append_first_column(const db::Row& row, std::string& line) {
  if (row.empty() || std::holds_alternative<std::monostate>(row.front())) return;
  db::append_value_text(row.front(), line);
}

// Appends the encoding of `lines` (CR LF ended), in one call as a rule. When
// a character cannot be encoded, appends the whole lines before its line and
// fails: a line is written whole or not at all.
Result<void> encode_whole_lines(text::TextEncoder& encoder, const std::string& lines,
                                std::string& out) {
  std::size_t before = out.size();
  try {
    encoder.encode(lines, out);
    return {};
  } catch (const std::exception&) {
    out.resize(before);
  }
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find("\r\n", at) + 2;
    std::size_t line_start = out.size();
    try {
      encoder.encode(std::string_view(lines).substr(at, end - at), out);
    } catch (const std::exception& error) {
      out.resize(line_start);
      return Failure{FailureKind::bad_input, error.what()};
    }
    at = end;
  }
  return {};
}

}  // namespace

ExportCsvWriter::ExportCsvWriter(OracleWrapper& wrapper, std::shared_ptr<Config> config,
                                 const ComponentLogger& logger)
    : wrapper_(wrapper), config_(std::move(config)), logger_(logger) {}

Result<void> ExportCsvWriter::write(const std::string& sql, const std::string& csv_filename,
                                    ExportFigures& figures) {
  Result<void> written;
  try {
    if (!wrapper_.is_connected()) {
      if (Result<void> connected = wrapper_.connect(); !connected) {
        logger_.error("Failed to connect to Oracle database");
        return Failure{connected.kind(),
                       "Failed to connect to Oracle database: " + connected.reason()};
      }
    }
    if (std::optional<std::string> hotel = wrapper_.get_hotel_name()) {
      logger_.info("Connected to database for hotel: " + *hotel);
    } else {
      logger_.warning("Hotel name verification failed during export, continuing with process");
    }
    logger_.info("Executing query for CSV: " + csv_filename);
    logger_.debug("SQL: " + sql);
    QueryStream rows = wrapper_.stream_read_only_query(sql);
    written = write_rows(rows, csv_filename, figures);
  } catch (const std::exception& error) {
    written = Failure{FailureKind::internal, error.what()};
  }
  if (!written) {
    std::string line =
        fmt::format("Error executing query to CSV {}: {}", csv_filename, written.reason());
    logger_.error(line);
    return Failure{written.kind(), line};
  }
  ++figures.files_written;
  logger_.info("CSV file created successfully: " + csv_filename);
  return {};
}

// Rows go out as they arrive, through a buffer of a fixed size: an export is
// never held whole in memory. A stream that ends by failure fails the file,
// so that a truncated export is never taken for a complete one.
Result<void> ExportCsvWriter::write_rows(QueryStream& rows, const std::string& csv_filename,
                                         ExportFigures& figures) {
  std::optional<text::TextEncoder> encoder;
  try {
    encoder.emplace(config_->get("file_encoding").value_or("cp1251"));
  } catch (const std::invalid_argument& error) {
    return Failure{FailureKind::bad_input, error.what()};
  }
  std::ofstream file(csv_filename, std::ios::binary | std::ios::trunc);
  if (!file) return Failure{FailureKind::local_file, "cannot create " + csv_filename};
  std::string lines;  // one batch of lines in UTF-8
  std::string encoded;
  auto flush = [&]() -> Result<void> {
    file.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
    encoded.clear();
    if (!file) return Failure{FailureKind::local_file, "cannot write " + csv_filename};
    return {};
  };
  while (const Batch* batch = rows.next()) {
    lines.clear();
    for (const db::Row& row : *batch) {
      append_first_column(row, lines);
      lines += "\r\n";
    }
    figures.rows_written += static_cast<long long>(batch->size());
    if (Result<void> encoding = encode_whole_lines(*encoder, lines, encoded); !encoding) {
      (void)flush();  // the lines before the culprit stay; the encoding is the cause
      return encoding;
    }
    if (encoded.size() >= kWriteChunk) {
      if (Result<void> flushed = flush(); !flushed) return flushed;
    }
  }
  if (Result<void> flushed = flush(); !flushed) return flushed;
  return rows.outcome();
}

}  // namespace veltrin
