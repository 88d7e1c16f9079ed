#pragma once

// The two export queries as files in the working folder: fetched from the SQL
// file server at each run (when auto_update_sql is on), the last complete
// copy standing in when a fetch fails. Logs under [EXPORT].

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/log/logger.h"
#include "core/settings/config.h"
#include "util/http_client.h"
#include "util/result.h"

namespace veltrin {

// A download that ended well: fetched, or an earlier copy used in its place.
struct QueryDownload {
  // Why the fetch failed, when the stored copy stood in for it.
  std::optional<Failure> stood_in_for;
};

class ExportQueryFiles {
 public:
  // `logger` outlives this object; auto_update_sql is read from `config` at
  // each download. Servers are verified against `ca_file` alone when given.
  ExportQueryFiles(std::shared_ptr<Config> config, const ComponentLogger& logger,
                   std::optional<std::filesystem::path> ca_file, http::Timeouts timeouts);

  // Fetches `url` into `local_filename`, replaced only by a complete fetch;
  // succeeds when fetched or when an earlier local copy stands in (saying
  // why it had to), also when fetching is off. Otherwise fails with the
  // fetch's kind and its logged line, or local_file when fetching is off and
  // there is no copy.
  Result<QueryDownload> download(const std::string& url, const std::string& local_filename) const;

  // The file's text; fails local_file when it cannot be read or is not UTF-8.
  Result<std::string> read(const std::string& filename) const;

 private:
  std::shared_ptr<Config> config_;
  const ComponentLogger& logger_;
  http::HttpClient http_client_;
  http::Timeouts timeouts_;
};

}  // namespace veltrin
