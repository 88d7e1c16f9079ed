#pragma once

// Sends one export mail (a text body and at most one attachment) over SMTP.
// Every line goes to the log under [EXPORT]; the password never does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/log/logger.h"
#include "core/settings/config.h"
#include "util/result.h"

namespace veltrin {

// What mail sending takes from the rest of the program; tests give their own.
struct MailEnvironment {
  // Required by Mailer, which reads the mail settings at each send.
  std::shared_ptr<Config> settings;
  ComponentLogger logger{"EXPORT"};
  // Verify servers against this file alone instead of the system's authorities.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);  // up to the login
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);     // each wait for the server
  // The whole of one connection, however the server paces its replies.
  std::chrono::milliseconds send_timeout = std::chrono::minutes(10);
};

// How far a mail got. One whose final dot went out but whose confirmation
// never came (a time-out or a broken connection) may be with the recipient
// already: it is not to be sent again. One not sent for now failed for a
// reason that may pass (no connection, a time-out before the end of the
// message, a 4xx reply): it is worth sending again later.
enum class MailDelivery { sent, not_sent, not_sent_for_now, may_have_been_sent };

// A message composed once, so that sending it again later sends the very
// same bytes (its Date and Message-ID included).
struct ComposedMail {
  std::string from;
  std::string to;
  std::string subject;
  std::string message;  // CR LF lines, as compose_mail() writes them
};

// Checks the addresses and the attachment's name, logs "Preparing email ..."
// and the attachment's lines, and composes the message. Fails (logged) on an
// address or attachment name holding CR, LF or NUL, or an unreadable attachment.
Result<ComposedMail> compose_mail_message(const std::string& sendfrom, const std::string& sendto,
                                          const std::string& subject, const std::string& body,
                                          const std::string& attachment_path,
                                          const MailEnvironment& environment);

// Sends a composed message to the server (see send_mail()), logging as it goes.
Result<void> transmit_mail(const ComposedMail& mail, const std::string& pwd,
                           const std::string& mailserver, int port, int ssl,
                           const MailEnvironment& environment, MailDelivery* delivery = nullptr);

// Composes the message, then sends it: with `ssl` 1 over TLS from the first
// byte (port 0 means 465), otherwise over a plain connection upgraded with
// STARTTLS, or left plain with a warning when the server offers no STARTTLS
// (port 0 means 587). Logs in with `sendfrom` as the user. The To header holds
// `sendto` as given; the server gets one envelope recipient per
// comma-separated address. An empty `attachment_path` sends the body alone;
// a path that names no file does too, with a warning. An address or
// attachment name holding CR, LF or NUL is refused before anything is sent. Succeeds when the
// server accepted the message; otherwise logs the failure, whose first line is the reason: an
// error, or a warning beginning "Email may have been sent" for a mail that may have been.
// `delivery`, when given, tells which. Never raises.
Result<void> send_mail(const std::string& sendfrom, const std::string& sendto,
                       const std::string& subject, const std::string& body,
                       const std::string& attachment_path, const std::string& pwd,
                       const std::string& mailserver, int port, int ssl,
                       const MailEnvironment& environment, MailDelivery* delivery = nullptr);

// The addresses of a To value: split at commas, blanks trimmed, empty pieces dropped.
std::vector<std::string> envelope_recipients(const std::string& sendto);

class Mailer {
 public:
  explicit Mailer(MailEnvironment environment);

  // Sends with the addresses, password, server, port and mode of the settings
  // as they are now; `sendto`/`sendfrom`, when not empty, replace the
  // settings' addresses. Fails (logged, with the reason) on any failure, and
  // tells through `delivery` whether the mail may have been sent all the
  // same; never raises.
  Result<void> send_email_with_attachment(const std::string& subject, const std::string& body,
                                          const std::string& attachment_path,
                                          const std::string& sendto = "",
                                          const std::string& sendfrom = "",
                                          MailDelivery* delivery = nullptr) const;

  // The two halves of send_email_with_attachment(), for a mail kept to be
  // sent again: compose() checks the whole mail configuration first; transmit()
  // reads the password, server, port and mode as they are at its call.
  Result<ComposedMail> compose(const std::string& subject, const std::string& body,
                               const std::string& attachment_path, const std::string& sendto = "",
                               const std::string& sendfrom = "") const;
  Result<void> transmit(const ComposedMail& mail, MailDelivery* delivery = nullptr) const;

 private:
  Failure configuration_failure(const std::exception& error) const;

  MailEnvironment environment_;
};

std::unique_ptr<Mailer> create_mailer(MailEnvironment environment);

}  // namespace veltrin
