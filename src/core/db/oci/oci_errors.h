#pragma once

#include <string>

#include "core/db/oci/oci_api.h"

namespace veltrin::db::oci {

// One failure's text and number as the client reports it.
struct ClientError {
  int code = 0;
  std::string message;  // "ORA-NNNNN: text", without the trailing line end
};

// The first error record of `handle` (an error or environment handle of
// `handle_type`), after a call returned `status`.
ClientError read_client_error(const OciApi& api, void* handle, ub4 handle_type, sword status);

}  // namespace veltrin::db::oci
