#include "util/smtp_client.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "util/curl_handle.h"

namespace veltrin::smtp {
namespace {

// What the dialogue showed, read from libcurl's view of the exchanged lines.
struct Transcript {
  curl::TransferLimits* limits = nullptr;  // every line either way ends a wait
  std::optional<std::string> first_reply;
  std::string last_reply;
  bool starttls_sent = false;
  bool starttls_accepted = false;
  bool upgraded = false;
  bool auth_sent = false;
  // Set once libcurl has sent every byte of the message; the final dot comes next.
  bool message_ended = false;
  bool message_answered = false;
  // libcurl says QUIT on its way out, also after a failure; what comes after
  // it no longer tells how the send went.
  bool quit_sent = false;

  void server_line(std::string line) {
    if (quit_sent) return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!first_reply) first_reply = line;
    if (message_ended) message_answered = true;
    if (starttls_accepted) upgraded = true;  // the first reply read over TLS
    if (starttls_sent && !starttls_accepted && line.starts_with("220")) starttls_accepted = true;
    last_reply = std::move(line);
  }
  void client_line(std::string_view line) {
    if (line.starts_with("STARTTLS")) starttls_sent = true;
    if (line.starts_with("AUTH")) auth_sent = true;
    if (line.starts_with("QUIT")) quit_sent = true;
  }
};

int watch(CURL*, curl_infotype type, char* data, std::size_t size, void* transcript) {
  auto* seen = static_cast<Transcript*>(transcript);
  if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) seen->limits->saw_traffic();
  if (type == CURLINFO_HEADER_IN) seen->server_line(std::string(data, size));
  if (type == CURLINFO_HEADER_OUT) seen->client_line(std::string_view(data, size));
  return 0;
}

// The message goes out only after a login when credentials were given: a
// server that offers no authentication would otherwise take the mail from
// anybody, and the sender would never know the password went unused.
struct Upload {
  const std::string& message;
  Transcript& seen;
  bool login_required;
  std::size_t at = 0;
};

// libcurl asks for more only once all it was given before has gone out.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* upload) {
  auto* source = static_cast<Upload*>(upload);
  if (source->login_required && !source->seen.auth_sent) return CURL_READFUNC_ABORT;
  std::size_t n = std::min(size * count, source->message.size() - source->at);
  std::memcpy(buffer, source->message.data() + source->at, n);
  source->at += n;
  if (n == 0) source->seen.message_ended = true;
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

// "451 4.3.0 Try later" gives 451; a line without a code gives 0.
int reply_code(const std::string& reply) {
  if (reply.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

std::string milliseconds(std::chrono::milliseconds limit) {
  return std::to_string(limit.count()) + " ms";
}

// Which of the request's limits ended the conversation, in words; none when
// it ended for another reason.
std::optional<std::string> time_out(CURLcode code, const curl::TransferLimits& limits,
                                    const Request& request, const std::string& curl_text) {
  if (code == CURLE_ABORTED_BY_CALLBACK && limits.ended() == curl::TransferLimits::Ended::silence)
    return "no reply from the server for " + milliseconds(request.read_timeout);
  if (code == CURLE_ABORTED_BY_CALLBACK &&
      limits.ended() == curl::TransferLimits::Ended::whole_time)
    return "the whole send took longer than " + milliseconds(request.send_timeout);
  if (code == CURLE_OPERATION_TIMEDOUT)
    return "not connected and logged in within " + milliseconds(request.connect_timeout) + " (" +
           curl_text + ")";
  return std::nullopt;
}

Result<void> judge(CURLcode code, const Transcript& seen, const curl::TransferLimits& limits,
                   const char* error_buffer, const Request& request, bool login_required,
                   Conversation& conversation) {
  conversation.connected = seen.first_reply.has_value();
  conversation.upgraded_to_tls = seen.upgraded;
  conversation.login_attempted = seen.auth_sent;
  if (code == CURLE_OK) return {};
  std::string curl_text = curl::error_text(code, error_buffer);
  std::optional<std::string> timed_out = time_out(code, limits, request, curl_text);
  FailureKind kind = timed_out ? FailureKind::timed_out : FailureKind::unreachable;
  if (seen.message_ended && !seen.message_answered) {
    conversation.may_have_been_sent = true;
    return Failure{kind, timed_out.value_or(curl_text) + " after the end of the message"};
  }
  if (timed_out) return Failure{kind, *timed_out};
  bool error_reply = seen.last_reply.starts_with('4') || seen.last_reply.starts_with('5');
  std::string reply = error_reply ? seen.last_reply : curl_text;
  auto refused = [&conversation, &seen, error_reply](Refusal refusal, std::string reason) {
    conversation.refusal = refusal;
    if (error_reply) conversation.reply_code = reply_code(seen.last_reply);
    return Failure{FailureKind::refused, std::move(reason)};
  };
  if (code == CURLE_ABORTED_BY_CALLBACK && login_required && !seen.auth_sent)
    return refused(Refusal::reply, "the server offers no authentication");
  if (seen.first_reply && !seen.first_reply->starts_with("220")) {
    conversation.reply_code = reply_code(*seen.first_reply);
    conversation.refusal = Refusal::greeting;
    return Failure{FailureKind::refused, *seen.first_reply};
  }
  if (code == CURLE_LOGIN_DENIED && seen.auth_sent) return refused(Refusal::login, reply);
  if (code == CURLE_USE_SSL_FAILED)
    return refused(Refusal::starttls, error_reply ? curl_text + ": " + seen.last_reply : curl_text);
  if (conversation.connected && is_protocol_failure(code)) return refused(Refusal::reply, reply);
  return Failure{FailureKind::unreachable, curl_text};
}

// libcurl's own limit on each reply (120 s unless set, in whole seconds) is
// put well past the whole send's, so that TransferLimits alone decide and
// name the limit that ended a send.
long beyond_our_limits(const Request& request) {
  return static_cast<long>(
      std::chrono::ceil<std::chrono::seconds>(2 * request.send_timeout).count());
}

}  // namespace

Result<void> send(const Request& request, Conversation& conversation) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transcript seen;
  try {
    curl::Easy handle = curl::make_easy();
    CURL* curl = handle.get();
    std::string url = server_url(request);
    curl::api().easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl::api().easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl::api().easy_setopt(curl, CURLOPT_USE_SSL,
                            request.security == Security::plain
                                ? static_cast<long>(CURLUSESSL_NONE)
                                : static_cast<long>(CURLUSESSL_ALL));
    curl::api().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl::api().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file)
      curl::api().easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->string().c_str());
    curl::api().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(request.connect_timeout.count()));
    curl::TransferLimits limits(curl, request.read_timeout, request.send_timeout);
    seen.limits = &limits;
    curl::api().easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, beyond_our_limits(request));
    // Closes the connection inside curl_easy_perform, where `limits` still
    // bounds the wait for the QUIT reply; a kept connection would be closed
    // at clean-up, waiting for that reply without any of our limits.
    curl::api().easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl::api().easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
    curl::api().easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
    curl::api().easy_setopt(curl, CURLOPT_MAIL_FROM, request.sender.c_str());
    curl::List recipients;
    for (const std::string& recipient : request.recipients) curl::append(recipients, recipient);
    curl::api().easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
    bool login_required = !request.user.empty() || !request.password.empty();
    Upload upload{request.message, seen, login_required};
    curl::api().easy_setopt(curl, CURLOPT_READFUNCTION, read_message);
    curl::api().easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl::api().easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl::api().easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds the transcript, prints nothing
    curl::api().easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch);
    curl::api().easy_setopt(curl, CURLOPT_DEBUGDATA, &seen);
    return judge(curl::api().easy_perform(curl), seen, limits, error_buffer, request,
                 login_required, conversation);
  } catch (const std::exception& error) {
    return Failure{FailureKind::internal, error.what()};
  }
}

}  // namespace veltrin::smtp
