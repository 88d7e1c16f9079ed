// An export mail as the mailer composes it: addresses, subject, body and an
// attachment in, the message text and the envelope out. Whatever goes in, no
// line break may reach a header or the envelope unencoded and no line may
// exceed the 998 bytes mail allows.
//
// Input: from, to, subject, body and the attachment's name as
// backslash-ended fields (a doubled backslash stands for one), then the
// attachment's bytes; an empty name means no attachment.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail/mailer.h"
#include "core/mail/message.h"
#include "support/finding.h"
#include "util/clock.h"

namespace {

using veltrin::fuzz::require;

constexpr std::size_t kMaxLineBytes = 998;
constexpr std::size_t kMaxFileNameBytes = 255;  // what a file system lets a name be

bool breaks_a_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The message's lines without their CR LF; a CR or LF standing alone is a finding.
std::vector<std::string_view> crlf_lines(std::string_view message) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      lines.push_back(message.substr(start, i - start));
      start = ++i + 1;
    } else {
      require(message[i] != '\r' && message[i] != '\n', "a bare CR or LF in the message");
    }
  }
  require(start == message.size(), "the message does not end with CR LF");
  return lines;
}

bool starts_header(std::string_view line, std::string_view& name) {
  static const std::string_view kHeaders[] = {"Content-Type", "MIME-Version", "From",      "To",
                                              "Subject",      "Date",         "Message-ID"};
  for (std::string_view header : kHeaders) {
    if (line.starts_with(header) && line.substr(header.size()).starts_with(": ")) {
      name = header;
      return true;
    }
  }
  return false;
}

// The top header section: each header once, the rest folded continuation
// lines, all 7-bit.
void check_headers(const std::vector<std::string_view>& lines) {
  std::set<std::string_view> seen;
  for (std::string_view line : lines) {
    if (line.empty()) break;
    require(std::all_of(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
            "a header line holds a byte outside 7-bit ASCII");
    std::string_view name;
    if (starts_header(line, name)) {
      require(seen.insert(name).second, "a header occurs twice");
    } else {
      require(line.front() == ' ' || line.front() == '\t',
              "a header line is neither a known header nor a folded continuation");
    }
  }
  require(seen.size() == 7, "a header is missing");
}

void check_envelope(const std::string& from, const std::string& to) {
  require(!breaks_a_line(from), "the envelope sender holds a line break");
  for (const std::string& recipient : veltrin::envelope_recipients(to)) {
    require(!recipient.empty(), "an empty envelope recipient");
    require(!breaks_a_line(recipient), "an envelope recipient holds a line break");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  veltrin::MailContent content;
  content.from = input.ConsumeRandomLengthString();
  content.to = input.ConsumeRandomLengthString();
  content.subject = input.ConsumeRandomLengthString();
  content.body = input.ConsumeRandomLengthString();
  std::string filename = input.ConsumeRandomLengthString();
  // What send_mail refuses before composing never reaches the composer.
  if (breaks_a_line(content.from) || breaks_a_line(content.to) || breaks_a_line(filename) ||
      filename.size() > kMaxFileNameBytes || filename.find('/') != std::string::npos)
    return -1;
  if (!filename.empty())
    content.attachment = veltrin::MailAttachment{filename, input.ConsumeRemainingBytesAsString()};
  content.date = veltrin::mail_date(veltrin::clock::now());
  content.message_id = veltrin::new_message_id(content.from);

  std::string message = veltrin::compose_mail(content, veltrin::new_mail_boundary());
  std::vector<std::string_view> lines = crlf_lines(message);
  for (std::string_view line : lines)
    require(line.size() <= kMaxLineBytes, "a line is longer than 998 bytes");
  check_headers(lines);
  check_envelope(content.from, content.to);
  return 0;
}
