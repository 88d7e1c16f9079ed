#pragma once

// The program's one HTTP client: GET of a file and POST of a body, over
// libcurl, with TLS certificates always verified.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace veltrin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  std::chrono::milliseconds connect;
  // The longest wait for any data, the response's first byte included
  // (checked about once a second).
  std::chrono::milliseconds read;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, in the order received
  std::string body;
  double elapsed_seconds = 0;  // from sending the request to the response headers
};

// Each call makes its own connection; calls may come from any thread.
class HttpClient {
 public:
  // Servers are verified against the system's certificate authorities, or
  // against `ca_file` alone when one is given (tests bring their own CA).
  explicit HttpClient(std::optional<std::filesystem::path> ca_file = std::nullopt);

  // Fetches `url` with GET, following redirects. Only a complete body with a
  // final status of 200 to 299 replaces `destination`, in one rename; on any
  // failure the file stays as it was. Fails timed_out, unreachable (also for a
  // body cut short), refused (a status outside 200 to 299), bad_input (a
  // malformed address) or local_file (the destination not written). When
  // `broke_during_transfer` is given, it says whether the connection broke
  // after part of a body of no announced length had arrived.
  Result<void> download(const std::string& url, const std::filesystem::path& destination,
                        const Timeouts& timeouts, bool* broke_during_transfer = nullptr) const;

  // Posts `body` with `headers`; redirects are not followed. The answer, of
  // any status, or why none arrived (the kinds of download()).
  Result<Response> post(const std::string& url, const std::string& body, const Headers& headers,
                        const Timeouts& timeouts) const;

 private:
  std::optional<std::filesystem::path> ca_file_;
};

}  // namespace veltrin::http
