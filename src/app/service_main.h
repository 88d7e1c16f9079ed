#pragma once

// veltrin --service: the work without a window.

namespace veltrin {

// The name the installer gives the Windows service.
inline constexpr const char* kServiceName = "Veltrin";

// Runs the services without a window until the service manager, systemd
// (SIGTERM) or Ctrl-C asks it to stop, then shuts down as closing the window
// does. Returns the exit code: 0 after a stop, 1 when the start failed, the
// reason then in the log (and the Windows event log, which an administrator
// reads when the log itself cannot be written).
int run_without_window();

}  // namespace veltrin
