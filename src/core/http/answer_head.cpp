#include "core/http/answer_head.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <utility>
#include <vector>

namespace veltrin {

std::string answer_head(const HttpResponse& response) {
  std::vector<std::pair<boost::beast::string_view, boost::beast::string_view>> fields = {
      {"Server", "Veltrin"}, {"Content-Type", response.content_type}, {"Connection", "close"}};
  for (const auto& [name, value] : response.headers) {
    std::erase_if(fields, [&name](const auto& field) {
      return boost::beast::iequals(field.first, name);
    });
    fields.emplace_back(name, value);
  }
  std::string head = "HTTP/1.0 " + std::to_string(response.status) + " ";
  boost::beast::string_view reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& [name, value] : fields) {
    head.append(name.data(), name.size()).append(": ");
    head.append(value.data(), value.size()).append("\r\n");
  }
  head.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  head += "\r\n";
  return head;
}

}  // namespace veltrin
