#include "core/mail/message.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>

#include "util/base64.h"
#include "util/text.h"

namespace veltrin {
namespace {

bool is_printable_ascii(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool is_ascii(const std::string& value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bytes of whole characters at most `limit` long from `at` on.
std::size_t whole_characters(const std::string& value, std::size_t at, std::size_t limit) {
  std::size_t end = at;
  while (end < value.size()) {
    std::size_t next = end;
    if (!text::next_code_point(value, next)) next = end + 1;  // a stray byte stands alone
    if (next - at > limit) break;
    end = next;
  }
  return end == at ? at + 1 : end;
}

std::string random_hex(int digits) {
  std::random_device entropy;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string text;
  for (int i = 0; i < digits; ++i) text.push_back("0123456789abcdef"[digit(entropy)]);
  return text;
}

std::string lines_with_crlf(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      lines.append("\r\n");
    } else {
      lines.push_back(text[i]);
    }
  }
  return lines;
}

// The longest line a message may hold, line end not counted.
constexpr std::size_t kLongestLine = 998;

bool has_line_longer_than(const std::string& text, std::size_t limit) {
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '\r' && text[at] != '\n') continue;
    if (at - start > limit) return true;
    start = at + 1;
  }
  return false;
}

std::string body_part(const std::string& body) {
  if (is_ascii(body) && !has_line_longer_than(body, kLongestLine)) {
    return "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\n" +
           lines_with_crlf(body) + "\r\n";
  }
  return "Content-Type: text/plain; charset=\"utf-8\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64::encode_lines(body);
}

std::string attachment_part(const MailAttachment& attachment) {
  return "Content-Type: application/octet-stream\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename= " +
         attachment.filename + "\r\n\r\n" + base64::encode_lines(attachment.bytes);
}

// Text outside printable ASCII, and text that looks like an encoded word (so
// that it reads as written), goes as encoded words.
bool needs_encoding(const std::string& value) {
  return !is_printable_ascii(value) || value.find("=?") != std::string::npos;
}

// RFC 2047 encoded words of UTF-8, folded between words.
std::string encode_every_time(const std::string& value) {
  // 45 bytes give 60 base64 characters: each word stays within 75.
  std::string encoded;
  for (std::size_t at = 0; at < value.size();) {
    std::size_t end = whole_characters(value, at, 45);
    if (!encoded.empty()) encoded.append("\r\n ");
    encoded += "=?utf-8?b?" + base64::encode(std::string_view(value).substr(at, end - at)) + "?=";
    at = end;
  }
  return encoded;
}

// `value` folded before blanks so that no line of "{name}: {value}" passes
// the longest line; nothing when a run without blanks is too long for that.
std::optional<std::string> folded(std::string_view name, const std::string& value) {
  std::size_t room = kLongestLine - name.size() - 2;
  std::string lines;
  std::string_view rest = value;
  while (rest.size() > room) {
    std::size_t blank = rest.rfind(' ', room);
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    lines.append(rest.substr(0, blank)).append("\r\n");
    rest.remove_prefix(blank);  // the blank begins the continuation line
    room = kLongestLine;
  }
  return lines.append(rest);
}

// A header's value as written: as it is, folded when long, or encoded.
std::string header_value(std::string_view name, const std::string& value) {
  if (needs_encoding(value)) return encode_every_time(value);
  if (std::optional<std::string> lines = folded(name, value)) return *std::move(lines);
  return encode_every_time(value);
}

}  // namespace

std::string encode_header_value(const std::string& value) {
  return needs_encoding(value) ? encode_every_time(value) : value;
}

std::string compose_mail(const MailContent& content, const std::string& boundary) {
  std::string message = fmt::format(
      "Content-Type: multipart/mixed; boundary=\"{}\"\r\n"
      "MIME-Version: 1.0\r\n"
      "From: {}\r\n"
      "To: {}\r\n"
      "Subject: {}\r\n"
      "Date: {}\r\n"
      "Message-ID: {}\r\n\r\n",
      boundary, header_value("From", content.from), header_value("To", content.to),
      header_value("Subject", content.subject), content.date, content.message_id);
  message += "--" + boundary + "\r\n" + body_part(content.body);
  if (content.attachment) {
    message += "--" + boundary + "\r\n" + attachment_part(*content.attachment);
  }
  message += "--" + boundary + "--\r\n";
  return message;
}

std::string mail_date(clock::TimePoint moment) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local = clock::local_fields(moment);
  long offset = static_cast<long>(clock::utc_offset(moment).count());
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[local.tm_wday],
                     local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                     local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', std::abs(offset) / 60,
                     std::abs(offset) % 60);
}

std::string new_message_id(const std::string& from) {
  std::size_t at = from.rfind('@');
  std::string domain = at == std::string::npos ? "" : from.substr(at + 1);
  // The header is written as it is: a domain that is not plain, short ASCII is left out.
  bool usable = !domain.empty() && domain.size() <= 200 && is_printable_ascii(domain) &&
                domain.find_first_of(" <>()[]\\\",;:") == std::string::npos;
  return "<" + random_hex(32) + "@" + (usable ? domain : "veltrin.invalid") + ">";
}

std::string new_mail_boundary() {
  // "=_" never appears in base64 text, and the random part in no 7-bit body by chance.
  return "=_part_" + random_hex(32);
}

}  // namespace veltrin
