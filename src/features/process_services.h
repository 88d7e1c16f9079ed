#pragma once

// The program's own services: the process-wide instances, made on first use.

#include "core/services.h"

namespace veltrin {

ServiceSources process_wide_services();

}  // namespace veltrin
