#pragma once

#include <string>

namespace veltrin::environment {

// Sets a variable of the process environment, for this process and the
// libraries it loads. Returns false when the platform refuses.
bool set_variable(const std::string& name, const std::string& value);

}  // namespace veltrin::environment
