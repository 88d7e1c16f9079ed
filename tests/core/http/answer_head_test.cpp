/*
 * Holds answer_head to the exact bytes that Boost.Beast's serializer gives for the same answer.
 * Each case goes down both paths: answer_head plus the body on one side, a message built, filled
 * and streamed by Beast on the other, and the two strings must match.
 */
#include "core/http/answer_head.h"

#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/ostream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>
#include <string>

namespace veltrin {
namespace {

namespace http = boost::beast::http;

// What Beast's serializer writes for the answer, the way answers were written before.
std::string written_by_beast(const HttpResponse& response) {
  // Version 10 is Beast's number for HTTP/1.0, which the status line then names.
  http::response<http::string_body> message{static_cast<http::status>(response.status), 10};
  message.set(http::field::server, "Veltrin");
  message.set(http::field::content_type, response.content_type);
  message.set(http::field::connection, "close");
  // Runs after the usual fields because set replaces a field whose name matches without regard to
  // case: X-A 1 followed by x-a 3 leaves a single field with the value 3.
  for (const auto& [name, value] : response.headers) message.set(name, value);
  message.body() = response.body;
  // Derives Content-Length from the body, so the body must be in place first.
  message.prepare_payload();
  std::ostringstream bytes;
  bytes << message;
  return bytes.str();
}

TEST(AnswerHeadTest, WritesTheBytesBeastWouldForEveryKindOfAnswer) {
  const HttpResponse cases[] = {
      {200, "application/json", R"({"status": "ok"})"},
      {200, "application/json", R"({"document": 7})", {{"X-Veltrin-Document", "7"}}},
      {503, "application/json", R"({"error": "busy"})", {{"Retry-After", "1"}}},
      {400, "text/plain", ""},
      {404, "text/plain", "Not Found"},
      {413, "application/json", std::string(70000, 'x')},
      {431, "text/plain", "Request Header Fields Too Large"},
      {500, "text/plain", "Internal Server Error"},
      {501, "text/plain", "Not Implemented"},
      // A field of a usual name, in another case, takes the usual one's place.
      {200, "text/plain", "x", {{"content-type", "text/csv"}, {"Cache-Control", "no-store"}}},
      {200, "text/plain", "x", {{"X-A", "1"}, {"X-B", "2"}, {"x-a", "3"}}},
      {204, "text/plain", ""},
      {304, "text/plain", ""},
  };
  for (const HttpResponse& response : cases) {
    EXPECT_EQ(answer_head(response) + response.body, written_by_beast(response))
        << "status " << response.status;
  }
}

}  // namespace
}  // namespace veltrin
