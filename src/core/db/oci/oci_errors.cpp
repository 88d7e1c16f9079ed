/*
 * Turns a failed client call into a number and a message, with code 0 and a text of its own when
 * the client can give no error record.
 */
#include "core/db/oci/oci_errors.h"

#include <fmt/format.h>

#include <vector>

namespace veltrin::db::oci {

ClientError read_client_error(const OciApi& api, void* handle, ub4 handle_type, sword status) {
  if (status == kInvalidHandle || handle == nullptr)
    return {0, "Oracle client call failed: invalid handle"};
  // Filled with zeros, so the text read below ends at a zero byte.
  std::vector<OraText> buffer(kErrorTextBuffer, 0);
  sb4 code = 0;
  if (api.error_get(handle, 1, nullptr, &code, buffer.data(), static_cast<ub4>(buffer.size()),
                    handle_type) != kSuccess)
    return {0, fmt::format("Oracle client call failed with status {}", status)};
  std::string message(reinterpret_cast<const char*>(buffer.data()));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return {code, message};
}

}  // namespace veltrin::db::oci
