#pragma once

// The program's one HTTP client: GET of a file and POST of a body, over
// libcurl, with TLS certificates always verified.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  std::chrono::milliseconds connect;
  // The longest wait for any data, the response's first byte included
  // (checked about once a second).
  std::chrono::milliseconds read;
};

enum class FailureKind {
  timeout,      // connecting or waiting for data took longer than allowed
  connection,   // no connection: name not resolved, refused, reset, TLS failure
  short_body,   // the body ended before its announced length
  broken,       // the connection failed after part of the body had arrived
  transport,    // any other transport failure: empty or malformed address, too many redirects
  status,       // a download answered with a status outside 200 to 299
  local_write,  // the destination file could not be written
};

struct Failure {
  FailureKind kind;
  std::string message;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, in the order received
  std::string body;
  double elapsed_seconds = 0;  // from sending the request to the response headers
};

// A POST's answer (any status) or why none arrived.
struct PostResult {
  std::optional<Response> response;
  std::optional<Failure> failure;
};

// Each call makes its own connection; calls may come from any thread.
class HttpClient {
 public:
  // Servers are verified against the system's certificate authorities, or
  // against `ca_file` alone when one is given (tests bring their own CA).
  explicit HttpClient(std::optional<std::filesystem::path> ca_file = std::nullopt);

  // Fetches `url` with GET, following redirects. Only a complete body with a
  // final status of 200 to 299 replaces `destination`, in one rename; on any
  // failure the file stays as it was. Absent on success.
  std::optional<Failure> download(const std::string& url, const std::filesystem::path& destination,
                                  const Timeouts& timeouts) const;

  // Posts `body` with `headers`; redirects are not followed.
  PostResult post(const std::string& url, const std::string& body, const Headers& headers,
                  const Timeouts& timeouts) const;

 private:
  std::optional<std::filesystem::path> ca_file_;
};

}  // namespace veltrin::http
