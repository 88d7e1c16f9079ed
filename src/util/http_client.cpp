/*
 * Runs one GET or POST per call on a fresh libcurl handle. Both calls go the same way: prepare()
 * sets the shared options, the caller adds its own, perform() runs the transfer, and only then are
 * the status and timings read from the handle. While it runs, the two collectors fill a Transfer
 * on the caller's stack. Failures come back as a Result with a kind and a text.
 */
#include "util/http_client.h"

#include <fmt/format.h>

#include <stdexcept>

#include "util/curl_handle.h"
#include "util/files.h"
#include "util/text.h"

namespace veltrin::http {
namespace {

// Its address is handed to libcurl as user data, so it must stay in place until perform() returns.
struct Transfer {
  std::string body;
  Headers headers;
};

// libcurl calls this once per piece of the body, so pieces are appended. Returning anything but
// the full byte count would make libcurl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* transfer) {
  static_cast<Transfer*>(transfer)->body.append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* transfer) {
  auto& headers = static_cast<Transfer*>(transfer)->headers;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) headers.clear();  // a new response after a redirect
  // Splits at the first colon only, so "Host: a:80" gives "Host" and "a:80". The status line's
  // usual form and the blank line that ends the headers hold no colon and add nothing.
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                         std::string(text::trim(line.substr(colon + 1))));
  }
  return size * count;
}

FailureKind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::timed_out;
    // A body shorter than announced counts as a broken connection, like a failed send or receive.
    case CURLE_PARTIAL_FILE:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return FailureKind::unreachable;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FailureKind::bad_input;
    // Codes not listed end here, for example CURLE_TOO_MANY_REDIRECTS once download() has used up
    // its 30 redirects.
    default:
      return FailureKind::refused;
  }
}

// "127.0.0.1 port 8199": the peer the transfer reached, or empty before a connection.
std::string connected_peer(CURL* handle) {
  char* ip = nullptr;
  long port = 0;
  curl::api().easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip);
  curl::api().easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port);
  // The address string belongs to the handle, so the result is a formatted copy. It stays null or
  // empty when no connection was made.
  if (ip == nullptr || *ip == '\0') return "";
  return fmt::format("{} port {}", ip, port);
}

// Performs the prepared transfer; the failure, if any, as this module words
// it. A time-out names the peer that fell silent, as a refused connection does.
Result<void> perform(CURL* handle, const char* error_buffer, const Timeouts& timeouts) {
  // Has to exist before easy_perform starts and outlive it, because ended() is asked below why the
  // transfer stopped.
  curl::TransferLimits limits(handle, timeouts.read);
  CURLcode code = curl::api().easy_perform(handle);
  if (code == CURLE_OK) return {};
  std::string peer = connected_peer(handle);
  if (limits.ended() == curl::TransferLimits::Ended::silence) {
    std::string from = peer.empty() ? "" : " from " + peer;
    return Failure{FailureKind::timed_out,
                   fmt::format("Read timed out: no data{} for {} ms", from, timeouts.read.count())};
  }
  std::string text = curl::error_text(code, error_buffer);
  // libcurl's own text may already name the port; the peer is added only when it does not, so it
  // never appears twice.
  if (code == CURLE_OPERATION_TIMEDOUT && !peer.empty() && text.find(" port ") == std::string::npos)
    text += " (" + peer + ")";
  return Failure{failure_kind(code), text};
}

double elapsed_seconds(CURL* handle) {
  // Both times are microseconds counted from the start of the transfer, so their difference leaves
  // out name lookup, connecting and the TLS handshake. For 150000 and 400000 the result is 0.25
  // seconds.
  curl_off_t sent = 0;
  curl_off_t first_byte = 0;
  curl::api().easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &sent);
  curl::api().easy_getinfo(handle, CURLINFO_STARTTRANSFER_TIME_T, &first_byte);
  return static_cast<double>(first_byte - sent) / 1e6;
}

// Sets what every request shares: address, time-outs, verification, collectors.
void prepare(CURL* handle, const std::string& url, const Timeouts& timeouts,
             const std::optional<std::filesystem::path>& ca_file, char* error_buffer,
             Transfer& transfer) {
  curl::api().easy_setopt(handle, CURLOPT_URL, url.c_str());
  // libcurl copies the URL but keeps only the address of this buffer and of `transfer`, so both
  // must still exist while easy_perform runs.
  curl::api().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // easy_setopt takes variable arguments and cannot convert them, so a number must be passed as
  // exactly the type the option expects, here long.
  curl::api().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(timeouts.connect.count()));
  // Two separate checks: the first wants a chain to a known authority, the second, at 2, a
  // certificate that names the host in the URL. Neither covers for the other.
  curl::api().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl::api().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl::api().easy_setopt(handle, CURLOPT_CAINFO, ca_file->string().c_str());
  curl::api().easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl::api().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl::api().easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect_header);
  curl::api().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
}

}  // namespace

HttpClient::HttpClient(std::optional<std::filesystem::path> ca_file)
    : ca_file_(std::move(ca_file)) {}

Result<void> HttpClient::download(const std::string& url, const std::filesystem::path& destination,
                                  const Timeouts& timeouts, bool* broke_during_transfer) const {
  curl::Easy handle = curl::make_easy();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  prepare(handle.get(), url, timeouts, ca_file_, error_buffer, transfer);
  curl::api().easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl::api().easy_setopt(handle.get(), CURLOPT_MAXREDIRS, 30L);
  if (Result<void> done = perform(handle.get(), error_buffer, timeouts); !done) {
    curl_off_t announced_length = -1;
    // Stays negative when the server announced no length. After 300 bytes of a body without a
    // length, a broken connection sets the flag to true; with an announced length of 1000 it is
    // false, as the missing part is then known. The flag is written only when the transfer itself
    // fails.
    curl::api().easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced_length);
    if (broke_during_transfer != nullptr)
      *broke_during_transfer =
          done.kind() == FailureKind::unreachable && !transfer.body.empty() && announced_length < 0;
    return done;
  }
  long status = 0;
  curl::api().easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error status is a successful transfer to libcurl, so it is tested here, before the
  // destination is touched. 204 passes, 304 does not.
  if (status < 200 || status > 299) {
    return Failure{FailureKind::refused, fmt::format("HTTP status {} for url: {}", status, url)};
  }
  // The whole body is in memory by now. A write error arrives as an exception and is turned into a
  // Failure, so callers have one way to see it.
  try {
    files::write_atomically(destination, transfer.body, false);
  } catch (const std::exception& error) {
    return Failure{FailureKind::local_file, error.what()};
  }
  return {};
}

Result<Response> HttpClient::post(const std::string& url, const std::string& body,
                                  const Headers& headers, const Timeouts& timeouts) const {
  curl::Easy handle = curl::make_easy();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  prepare(handle.get(), url, timeouts, ca_file_, error_buffer, transfer);
  curl::List header_list;
  // Without this libcurl adds "Expect: 100-continue" and waits for large bodies.
  curl::append(header_list, "Expect:");
  for (const auto& [name, value] : headers) curl::append(header_list, name + ": " + value);
  // libcurl does not copy the list, so header_list must live until perform() has returned.
  curl::api().easy_setopt(handle.get(), CURLOPT_HTTPHEADER, header_list.get());
  curl::api().easy_setopt(handle.get(), CURLOPT_POST, 1L);
  // The body is not copied either; libcurl reads it from the caller's string during the transfer.
  // The explicit size below lets it contain zero bytes, where libcurl would otherwise stop at the
  // first one.
  curl::api().easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.data());
  curl::api().easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(body.size()));
  if (Result<void> done = perform(handle.get(), error_buffer, timeouts); !done)
    return done.failure();
  Response response;
  curl::api().easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  response.elapsed_seconds = elapsed_seconds(handle.get());
  return response;
}

}  // namespace veltrin::http
