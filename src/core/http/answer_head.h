#pragma once

// The status line and header section of an answer, written directly: Beast's
// serializer cost the serving thread more than the rest of a small answer.

#include <string>

#include "core/http/exchange.h"

namespace veltrin {

// The bytes Beast writes for `response` as an HTTP/1.0 message: "Server",
// "Content-Type" and "Connection: close", then the response's own fields in
// order (one of the same name, in any case, replaces the earlier one), then
// "Content-Length", then the empty line.
std::string answer_head(const HttpResponse& response);

}  // namespace veltrin
