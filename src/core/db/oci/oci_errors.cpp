#include "core/db/oci/oci_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace veltrin::db::oci {

ClientError read_client_error(const OciApi& api, void* handle, ub4 handle_type, sword status) {
  if (status == kInvalidHandle || handle == nullptr)
    return {0, "Oracle client call failed: invalid handle"};
  std::vector<OraText> buffer(kErrorTextBuffer, 0);
  sb4 code = 0;
  if (api.error_get(handle, 1, nullptr, &code, buffer.data(), static_cast<ub4>(buffer.size()),
                    handle_type) != kSuccess)
    return {0, fmt::format("Oracle client call failed with status {}", status)};
  std::string message(reinterpret_cast<const char*>(buffer.data()));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return {code, message};
}

bool means_connection_lost(int code) {
  static constexpr std::array kLost = {22,    28,    31,    45,    378,   602,   603,   609,  1012,
                                       1041,  1043,  1089,  1092,  2396,  3113,  3114,  3122, 3135,
                                       12153, 12537, 12547, 12570, 12583, 27146, 28511, 56600};
  return std::find(kLost.begin(), kLost.end(), code) != kLost.end();
}

}  // namespace veltrin::db::oci
