#pragma once

// The system's own log, for what must be said when the program's log cannot
// be written (a service whose working folder is not writable).

#include <string>

namespace veltrin::system_log {

// Writes `message` as an error of `source` (ASCII): into the Windows
// Application event log, elsewhere onto standard error, which systemd's
// journal keeps for a service.
void report_error(const std::string& source, const std::string& message);

}  // namespace veltrin::system_log
