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
// already: it is not to be sent again.
enum class MailDelivery { sent, not_sent, may_have_been_sent };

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

 private:
  MailEnvironment environment_;
};

std::unique_ptr<Mailer> create_mailer(MailEnvironment environment);

}  // namespace veltrin
