#include "features/export_query_files.h"

#include <fmt/format.h>

#include <exception>

#include "util/files.h"
#include "util/text.h"

namespace veltrin {

ExportQueryFiles::ExportQueryFiles(std::shared_ptr<Config> config, const ComponentLogger& logger,
                                   std::optional<std::filesystem::path> ca_file,
                                   http::Timeouts timeouts)
    : config_(std::move(config)),
      logger_(logger),
      http_client_(std::move(ca_file)),
      timeouts_(timeouts) {}

Result<QueryDownload> ExportQueryFiles::download(const std::string& url,
                                                 const std::string& local_filename) const {
  if (!config_->get_auto_update_sql()) {
    if (std::filesystem::exists(local_filename)) {
      logger_.info("Auto-update disabled, using existing local SQL file: " + local_filename);
      return QueryDownload{};
    }
    std::string line = "Auto-update disabled but no local SQL file found: " + local_filename;
    logger_.error(line);
    return Failure{FailureKind::local_file, line};
  }
  logger_.info("Downloading SQL file from: " + url);
  bool broke_during_transfer = false;
  Result<void> downloaded =
      http_client_.download(url, local_filename, timeouts_, &broke_during_transfer);
  if (downloaded) {
    logger_.info("SQL file downloaded successfully: " + local_filename);
    return QueryDownload{};
  }
  std::string line =
      broke_during_transfer || downloaded.kind() == FailureKind::local_file
          ? "Unexpected error downloading SQL file: " + downloaded.reason()
          : fmt::format("Failed to download SQL file from {}: {}", url, downloaded.reason());
  logger_.error(line);
  if (std::filesystem::exists(local_filename)) {
    logger_.info("Using existing local copy: " + local_filename);
    return QueryDownload{downloaded.failure()};
  }
  logger_.error("No local copy available for: " + local_filename);
  return Failure{downloaded.kind(), line};
}

Result<std::string> ExportQueryFiles::read(const std::string& filename) const {
  std::string error;
  std::string content;
  try {
    content = files::read_whole_file(filename);
    // Yields the index of the first bad byte: for the bytes 61 62 ff the message names byte 0xff
    // in position 2. The cast keeps a byte above 0x7f from being formatted as a negative number.
    if (auto bad = text::first_invalid_utf8(content)) {
      error = fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}",
                          static_cast<unsigned char>(content[*bad]), *bad);
    }
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  // Unreadable files and bad encoding meet here and share one log line and kind. An empty file
  // passes as empty text.
  if (!error.empty()) {
    std::string line = fmt::format("Failed to read SQL file {}: {}", filename, error);
    logger_.error(line);
    return Failure{FailureKind::local_file, line};
  }
  logger_.info("SQL file read successfully: " + filename);
  return content;
}

}  // namespace veltrin
