#include "util/smtp_client.h"

#include <algorithm>
#include <cstring>

#include "util/curl_handle.h"

namespace veltrin::smtp {
namespace {

// What the dialogue showed, read from libcurl's view of the exchanged lines.
struct Transcript {
  curl::ReadTimeout* wait = nullptr;  // every line either way ends a wait
  std::optional<std::string> first_reply;
  std::string last_reply;
  bool starttls_sent = false;
  bool starttls_accepted = false;
  bool upgraded = false;
  bool auth_sent = false;

  void server_line(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!first_reply) first_reply = line;
    if (starttls_accepted) upgraded = true;  // the first reply read over TLS
    if (starttls_sent && !starttls_accepted && line.starts_with("220")) starttls_accepted = true;
    last_reply = std::move(line);
  }
  void client_line(std::string_view line) {
    if (line.starts_with("STARTTLS")) starttls_sent = true;
    if (line.starts_with("AUTH")) auth_sent = true;
  }
};

int watch(CURL*, curl_infotype type, char* data, std::size_t size, void* transcript) {
  auto* seen = static_cast<Transcript*>(transcript);
  if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) seen->wait->saw_traffic();
  if (type == CURLINFO_HEADER_IN) seen->server_line(std::string(data, size));
  if (type == CURLINFO_HEADER_OUT) seen->client_line(std::string_view(data, size));
  return 0;
}

// The message goes out only after a login when credentials were given: a
// server that offers no authentication would otherwise take the mail from
// anybody, and the sender would never know the password went unused.
struct Upload {
  const std::string& message;
  const Transcript& seen;
  bool login_required;
  std::size_t at = 0;
};

std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* upload) {
  auto* source = static_cast<Upload*>(upload);
  if (source->login_required && !source->seen.auth_sent) return CURL_READFUNC_ABORT;
  std::size_t n = std::min(size * count, source->message.size() - source->at);
  std::memcpy(buffer, source->message.data() + source->at, n);
  source->at += n;
  return n;
}

std::string server_url(const Request& request) {
  bool ipv6 = request.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + request.host + "]" : request.host;
  const char* scheme = request.security == Security::tls_from_start ? "smtps://" : "smtp://";
  return scheme + host + ":" + std::to_string(request.port);
}

bool is_protocol_failure(CURLcode code) {
  switch (code) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_LOGIN_DENIED:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
      return true;
    default:
      return false;
  }
}

Result<void> judge(CURLcode code, const Transcript& seen, const char* error_buffer,
                   bool login_required, Conversation& conversation) {
  conversation.connected = seen.first_reply.has_value();
  conversation.upgraded_to_tls = seen.upgraded;
  conversation.login_attempted = seen.auth_sent;
  std::string curl_text = curl::error_text(code, error_buffer);
  bool error_reply = seen.last_reply.starts_with('4') || seen.last_reply.starts_with('5');
  std::string reply = error_reply ? seen.last_reply : curl_text;
  auto refused = [&conversation](Refusal refusal, std::string reason) {
    conversation.refusal = refusal;
    return Failure{FailureKind::refused, std::move(reason)};
  };
  if (code == CURLE_OK) return {};
  if (code == CURLE_ABORTED_BY_CALLBACK && login_required && !seen.auth_sent)
    return refused(Refusal::reply, "the server offers no authentication");
  if (seen.first_reply && !seen.first_reply->starts_with("220"))
    return refused(Refusal::greeting, *seen.first_reply);
  if (code == CURLE_LOGIN_DENIED && seen.auth_sent) return refused(Refusal::login, reply);
  if (code == CURLE_USE_SSL_FAILED)
    return refused(Refusal::starttls, error_reply ? curl_text + ": " + seen.last_reply : curl_text);
  if (conversation.connected && is_protocol_failure(code)) return refused(Refusal::reply, reply);
  FailureKind kind =
      code == CURLE_OPERATION_TIMEDOUT ? FailureKind::timed_out : FailureKind::unreachable;
  return Failure{kind, curl_text};
}

}  // namespace

Result<void> send(const Request& request, Conversation& conversation) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transcript seen;
  try {
    curl::Easy handle = curl::make_easy();
    CURL* curl = handle.get();
    std::string url = server_url(request);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     request.security == Security::plain ? static_cast<long>(CURLUSESSL_NONE)
                                                         : static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->string().c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl::ReadTimeout read_timeout(curl, request.read_timeout);
    seen.wait = &read_timeout;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.send_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, request.sender.c_str());
    curl::List recipients;
    for (const std::string& recipient : request.recipients) curl::append(recipients, recipient);
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
    bool login_required = !request.user.empty() || !request.password.empty();
    Upload upload{request.message, seen, login_required};
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_message);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds the transcript, prints nothing
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &seen);
    Result<void> result =
        judge(curl_easy_perform(curl), seen, error_buffer, login_required, conversation);
    if (read_timeout.expired()) {
      conversation.refusal = Refusal::none;
      return Failure{FailureKind::timed_out, "no reply from the server for " +
                                                 std::to_string(request.read_timeout.count()) +
                                                 " ms"};
    }
    return result;
  } catch (const std::exception& error) {
    return Failure{FailureKind::internal, error.what()};
  }
}

}  // namespace veltrin::smtp
