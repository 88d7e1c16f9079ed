/*
 * Builds everything that precedes an answer's body as one string. Fields of equal name are settled
 * by looking ahead: one is skipped when a later one will be written in its place, so nothing
 * already appended has to be changed.
 */
#include "core/http/answer_head.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <span>
#include <string>
#include <utility>

namespace veltrin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Whether a field of `later` has the name `name`, in any case: it takes that one's place.
bool replaced(beast::string_view name, std::span<const std::pair<std::string, std::string>> later) {
  return std::any_of(later.begin(), later.end(),
                     [name](const auto& field) { return beast::iequals(field.first, name); });
}

}  // namespace

std::string answer_head(const HttpResponse& response) {
  const beast::string_view usual[][2] = {
      {"Server", "Veltrin"}, {"Content-Type", response.content_type}, {"Connection", "close"}};
  std::string head;
  // Lets a small head do with one allocation; a longer one still grows the string.
  head.reserve(160);
  auto add = [&head](beast::string_view name, beast::string_view value) {
    head.append(name.data(), name.size()).append(": ");
    head.append(value.data(), value.size()).append("\r\n");
  };
  head.append("HTTP/1.0 ").append(std::to_string(response.status)).append(" ");
  beast::string_view reason = http::obsolete_reason(static_cast<http::status>(response.status));
  head.append(reason.data(), reason.size()).append("\r\n");
  for (const auto& [name, value] : usual) {
    if (!replaced(name, response.headers)) add(name, value);
  }
  for (std::size_t at = 0; at < response.headers.size(); ++at) {
    const auto& [name, value] = response.headers[at];
    // With X-A: 1, X-B: 2, x-a: 3 the first is skipped, as the third matches it, and the other two
    // go out in that order. Behind the last field the span is empty, so that one is written.
    if (!replaced(name, std::span(response.headers).subspan(at + 1))) add(name, value);
  }
  add("Content-Length", std::to_string(response.body.size()));
  head += "\r\n";
  return head;
}

}  // namespace veltrin
