#include "core/mail/mailer.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/mail/message.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/smtp_client.h"
#include "util/text.h"

namespace veltrin {
namespace {

// What the first log line of a failed send says before the server's words.
const char* failure_heading(smtp::Refusal refusal) {
  switch (refusal) {
    case smtp::Refusal::login:
      return "SMTP authentication failed";
    case smtp::Refusal::greeting:
      return "Failed to connect to SMTP server";
    case smtp::Refusal::reply:
    case smtp::Refusal::starttls:
      return "SMTP error occurred";
    default:
      return "Unexpected error sending email";
  }
}

// One mail's sending, with its log lines, from the composed message on.
class MailSending {
 public:
  MailSending(const MailEnvironment& environment, const ComposedMail& content)
      : log_(environment.logger), content_(content) {
    request_.ca_file = environment.ca_file;
    request_.connect_timeout = environment.connect_timeout;
    request_.read_timeout = environment.read_timeout;
    request_.send_timeout = environment.send_timeout;
  }

  Result<void> send(const std::string& pwd, const std::string& mailserver, int port, int ssl,
                    MailDelivery& delivery) {
    log_.info(fmt::format("Connecting to SMTP server: {}:{}", mailserver, port));
    request_.host = mailserver;
    request_.user = content_.from;
    request_.password = pwd;
    request_.sender = content_.from;
    request_.recipients = envelope_recipients(content_.to);
    request_.message = content_.message;
    smtp::Conversation seen;
    Result<void> sent = ssl == 1 ? send_with_tls(port, seen) : send_with_starttls(port, seen);
    if (seen.login_attempted) log_.info("Logging in as: " + content_.from);
    if (sent) {
      delivery = MailDelivery::sent;
      log_.info("Email sent successfully to " + content_.to);
      return {};
    }
    if (seen.may_have_been_sent) {
      delivery = MailDelivery::may_have_been_sent;
      return unconfirmed(sent.failure());
    }
    if (may_pass(sent.failure(), seen)) delivery = MailDelivery::not_sent_for_now;
    return fail({sent.kind(), fmt::format("{}: {}", failure_heading(seen.refusal), sent.reason())});
  }

  // Logs the failure; its first line is the reason.
  Failure fail(Failure failure) {
    log_.error(failure.reason);
    log_.error(fmt::format("Email send failed - From: {}, To: {}, Subject: {}", content_.from,
                           content_.to, content_.subject));
    return failure;
  }

 private:
  // Logs a mail whose end went out unanswered; the first line is the reason.
  Result<void> unconfirmed(const Failure& failure) {
    // The result is still a Failure of the same kind, so callers tell this case apart by
    // `delivery`, not by the Result.
    std::string reason =
        "Email may have been sent, the server did not confirm it: " + failure.reason;
    log_.warning(reason);
    log_.warning(fmt::format("Email not confirmed - From: {}, To: {}, Subject: {}", content_.from,
                             content_.to, content_.subject));
    return Failure{failure.kind, reason};
  }

  Result<void> send_with_tls(int port, smtp::Conversation& seen) {
    request_.port = port == 0 ? 465 : port;
    if (port == 0) log_.info("Using default SSL/TLS port: 465");
    request_.security = smtp::Security::tls_from_start;
    Result<void> sent = smtp::send(request_, seen);
    if (seen.connected) log_.info("Using SSL/TLS connection");
    return sent;
  }

  // Only a server that offers no STARTTLS (or refuses it) is spoken to in
  // plain; a failed handshake or certificate is a failure, never a reason to
  // send the password in clear.
  Result<void> send_with_starttls(int port, smtp::Conversation& seen) {
    request_.port = port == 0 ? 587 : port;
    if (port == 0) log_.info("Using default STARTTLS port: 587");
    request_.security = smtp::Security::starttls;
    Result<void> sent = smtp::send(request_, seen);
    if (seen.connected) log_.info("Using SMTP connection with potential STARTTLS");
    if (seen.upgraded_to_tls) log_.info("Successfully upgraded connection to TLS");
    // Success and every refusal other than that of STARTTLS itself end here; a rejected login, for
    // instance, is not tried again in plain.
    if (sent || seen.refusal != smtp::Refusal::starttls) return sent;
    log_.warning("Could not upgrade to TLS: " + sent.reason());
    request_.security = smtp::Security::plain;
    // Clears what the first conversation recorded, so that send() judges the plain one alone. The
    // request is reused with its message and port; only the security mode differs.
    seen = {};
    return smtp::send(request_, seen);
  }

  // No connection, a time-out, or a server saying "not now" (4xx); a refused
  // login stays refused whatever its code.
  static bool may_pass(const Failure& failure, const smtp::Conversation& seen) {
    if (failure.kind == FailureKind::unreachable || failure.kind == FailureKind::timed_out)
      return true;
    return failure.kind == FailureKind::refused && seen.refusal != smtp::Refusal::login &&
           seen.reply_code >= 400 && seen.reply_code < 500;
  }

  const ComponentLogger& log_;
  const ComposedMail& content_;
  // Filled in steps: certificate file and time-outs in the constructor, host, login and message in
  // send(), port and security in the method for the chosen mode.
  smtp::Request request_;
};

bool missing(const std::optional<std::string>& value) { return !value || value->empty(); }

bool breaks_a_line(const std::string& text) {
  // The length 3 is given because the literal holds a NUL, at which a plain C string would end,
  // leaving only CR and LF to search for.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

// For "a, ,b" the pieces are "a", " " and "b"; the middle one is empty after trimming and is
// dropped, leaving two recipients.
std::vector<std::string> envelope_recipients(const std::string& sendto) {
  std::vector<std::string> recipients;
  std::size_t at = 0;
  // `at` equals the size for an empty text or after a trailing comma; substr() still accepts that
  // position and yields an empty piece, which is dropped.
  while (at <= sendto.size()) {
    // Clamping npos to the size ends the loop: the last piece sets `at` to size + 1. Unclamped,
    // npos + 1 would wrap to 0 and start over.
    std::size_t comma = std::min(sendto.find(',', at), sendto.size());
    std::string_view piece = text::trim(std::string_view(sendto).substr(at, comma - at));
    if (!piece.empty()) recipients.emplace_back(piece);
    at = comma + 1;
  }
  return recipients;
}

Result<ComposedMail> compose_mail_message(const std::string& sendfrom, const std::string& sendto,
                                          const std::string& subject, const std::string& body,
                                          const std::string& attachment_path,
                                          const MailEnvironment& environment) {
  const ComponentLogger& log = environment.logger;
  // Such an address would reach the SMTP dialogue as commands of its own.
  if (breaks_a_line(sendfrom) || breaks_a_line(sendto)) {
    const std::string line = "Invalid email address: it holds a line break or a NUL byte";
    log.error(line);
    return Failure{FailureKind::bad_input, line};
  }
  log.info(fmt::format("Preparing email to {} with subject: {}", sendto, subject));
  MailContent content{
      sendfrom, sendto,      subject, mail_date(clock::now()), new_message_id(sendfrom),
      body,     std::nullopt};
  ComposedMail composed{sendfrom, sendto, subject, ""};
  MailSending sending(environment, composed);
  try {
    std::error_code error;
    if (!attachment_path.empty() && std::filesystem::is_regular_file(attachment_path, error)) {
      log.info("Attaching file: " + attachment_path);
      std::string filename = std::filesystem::path(attachment_path).filename().string();
      if (breaks_a_line(filename))
        return sending.fail({FailureKind::bad_input,
                             "Invalid attachment name: it holds a line break or a NUL byte"});
      content.attachment = MailAttachment{filename, files::read_whole_file(attachment_path)};
      log.info(fmt::format("Attachment {} added successfully", filename));
    } else if (!attachment_path.empty()) {
      log.warning("Attachment file not found: " + attachment_path);
    }
    composed.message = compose_mail(content, new_mail_boundary());
    return composed;
  } catch (const std::exception& error) {
    return sending.fail(
        {FailureKind::local_file, fmt::format("Unexpected error sending email: {}", error.what())});
  }
}

Result<void> transmit_mail(const ComposedMail& mail, const std::string& pwd,
                           const std::string& mailserver, int port, int ssl,
                           const MailEnvironment& environment, MailDelivery* delivery) {
  MailDelivery unasked;
  MailDelivery& reached = delivery ? *delivery : unasked;
  reached = MailDelivery::not_sent;
  MailSending sending(environment, mail);
  try {
    return sending.send(pwd, mailserver, port, ssl, reached);
  } catch (const std::exception& error) {
    return sending.fail(
        {FailureKind::internal, fmt::format("Unexpected error sending email: {}", error.what())});
  }
}

Result<void> send_mail(const std::string& sendfrom, const std::string& sendto,
                       const std::string& subject, const std::string& body,
                       const std::string& attachment_path, const std::string& pwd,
                       const std::string& mailserver, int port, int ssl,
                       const MailEnvironment& environment, MailDelivery* delivery) {
  if (delivery) *delivery = MailDelivery::not_sent;
  Result<ComposedMail> composed =
      compose_mail_message(sendfrom, sendto, subject, body, attachment_path, environment);
  if (!composed) return composed.failure();
  return transmit_mail(*composed, pwd, mailserver, port, ssl, environment, delivery);
}

Mailer::Mailer(MailEnvironment environment) : environment_(std::move(environment)) {
  // Tests the member, since the parameter has already been moved from.
  if (!environment_.settings) throw std::invalid_argument("The mailer needs the settings");
}

Result<void> Mailer::send_email_with_attachment(const std::string& subject, const std::string& body,
                                                const std::string& attachment_path,
                                                const std::string& sendto,
                                                const std::string& sendfrom,
                                                MailDelivery* delivery) const {
  if (delivery) *delivery = MailDelivery::not_sent;
  Result<ComposedMail> composed = compose(subject, body, attachment_path, sendto, sendfrom);
  if (!composed) return composed.failure();
  return transmit(*composed, delivery);
}

Result<ComposedMail> Mailer::compose(const std::string& subject, const std::string& body,
                                     const std::string& attachment_path, const std::string& sendto,
                                     const std::string& sendfrom) const {
  try {
    const std::shared_ptr<Config>& settings = environment_.settings;
    std::optional<std::string> from = sendfrom.empty() ? settings->get("sendfrom") : sendfrom;
    std::optional<std::string> to = sendto.empty() ? settings->get("sendto") : sendto;
    if (missing(from) || missing(to) || missing(settings->get("pwd")) ||
        missing(settings->get("mailserver"))) {
      environment_.logger.error("Missing required email configuration");
      return Failure{FailureKind::bad_input, "Missing required email configuration"};
    }
    return compose_mail_message(*from, *to, subject, body, attachment_path, environment_);
  } catch (const std::exception& error) {
    return configuration_failure(error);
  }
}

Result<void> Mailer::transmit(const ComposedMail& mail, MailDelivery* delivery) const {
  if (delivery) *delivery = MailDelivery::not_sent;
  try {
    const std::shared_ptr<Config>& settings = environment_.settings;
    std::optional<std::string> pwd = settings->get("pwd");
    std::optional<std::string> server = settings->get("mailserver");
    auto port = static_cast<int>(settings->get_int("port", "settings", 465));
    auto ssl = static_cast<int>(settings->get_int("ssl", "settings", 1));
    if (missing(pwd) || missing(server)) {
      environment_.logger.error("Missing required email configuration");
      return Failure{FailureKind::bad_input, "Missing required email configuration"};
    }
    return transmit_mail(mail, *pwd, *server, port, ssl, environment_, delivery);
  } catch (const std::exception& error) {
    return configuration_failure(error);
  }
}

Failure Mailer::configuration_failure(const std::exception& error) const {
  std::string line = fmt::format("Error in send_email_with_attachment: {}", error.what());
  environment_.logger.error(line);
  return Failure{FailureKind::bad_input, line};
}

std::unique_ptr<Mailer> create_mailer(MailEnvironment environment) {
  return std::make_unique<Mailer>(std::move(environment));
}

}  // namespace veltrin
