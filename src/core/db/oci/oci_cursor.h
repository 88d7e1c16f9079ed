#pragma once

#include <memory>

#include "core/db/driver/driver.h"
#include "core/db/oci/oci_session.h"

namespace veltrin::db::oci {

// A cursor over one client statement handle at a time. Every call holds the
// session's lock. The statement and its buffers are released when the next
// statement runs, at close, or when the session closes first.
std::unique_ptr<Cursor> make_oci_cursor(std::shared_ptr<OciSession> session);

}  // namespace veltrin::db::oci
