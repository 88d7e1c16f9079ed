#pragma once

// The export mails' message layout: multipart/mixed with a text body and at
// most one base64 attachment, CR LF line ends.

#include <optional>
#include <string>

namespace veltrin {

struct MailAttachment {
  std::string filename;  // the bare name, written unquoted and unencoded
  std::string bytes;
};

struct MailContent {
  std::string from;
  std::string to;  // the To header exactly as configured
  std::string subject;
  std::string body;
  std::optional<MailAttachment> attachment;
};

// The whole message: headers Content-Type, MIME-Version, From, To and
// Subject only (values outside printable ASCII as RFC 2047 UTF-8 words), a
// text/plain part (us-ascii 7bit, or utf-8 base64), then the attachment as
// application/octet-stream in base64 lines of 76 characters with
// "Content-Disposition: attachment; filename= {filename}".
std::string compose_mail(const MailContent& content, const std::string& boundary);

// A boundary that no base64 line or 7-bit body of ours can contain by chance.
std::string new_mail_boundary();

// A header value as it is when printable ASCII, else as RFC 2047 encoded words.
std::string encode_header_value(const std::string& value);

}  // namespace veltrin
