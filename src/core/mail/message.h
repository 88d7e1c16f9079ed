#pragma once

// The export mails' message layout: multipart/mixed with a text body and at
// most one base64 attachment, CR LF line ends.

#include <optional>
#include <string>

#include "util/clock.h"

namespace veltrin {

struct MailAttachment {
  std::string filename;  // the bare name, written unquoted and unencoded
  std::string bytes;
};

struct MailContent {
  std::string from;
  std::string to;  // the To header exactly as configured
  std::string subject;
  std::string date;        // the Date header's value, see mail_date()
  std::string message_id;  // the Message-ID header's value, see new_message_id()
  std::string body;
  std::optional<MailAttachment> attachment;
};

// The whole message: headers Content-Type, MIME-Version, From, To and
// Subject (values outside printable ASCII as RFC 2047 UTF-8 words), Date and
// Message-ID, a
// text/plain part (us-ascii 7bit, or utf-8 base64), then the attachment as
// application/octet-stream in base64 lines of 76 characters with
// "Content-Disposition: attachment; filename= {filename}".
std::string compose_mail(const MailContent& content, const std::string& boundary);

// The Date header's value of `moment` in local time, as RFC 5322 writes it
// whatever the locale: "Tue, 15 Dec 2026 18:20:07 +0300".
std::string mail_date(clock::TimePoint moment);

// A Message-ID that no other message has: "<random@domain>", the domain taken
// from the address `from` ("veltrin.invalid" when it has none).
std::string new_message_id(const std::string& from);

// A boundary that no base64 line or 7-bit body of ours can contain by chance.
std::string new_mail_boundary();

// A header value as it is when printable ASCII, else (and when it holds "=?",
// the start of an encoded word) as RFC 2047 encoded words.
std::string encode_header_value(const std::string& value);

}  // namespace veltrin
