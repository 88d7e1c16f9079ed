#pragma once

// The services at work without a window: as a Windows service, under
// systemd, or started with --service from a console.

#include "core/services.h"
#include "util/result.h"

namespace veltrin {

class UnattendedRun {
 public:
  explicit UnattendedRun(ServiceSources sources);

  // Makes and starts the services as the window does, then the price intake
  // when auto_start_server asks for it. Why it could not: a working folder,
  // settings.ini or log that cannot be used, another copy running in this
  // folder, the intake's port taken. What was started is stopped again then.
  Result<void> start();

  // The same shutdown as closing the window. Only after start() succeeded.
  void stop();

 private:
  Result<void> start_services();

  Services services_;
};

}  // namespace veltrin
