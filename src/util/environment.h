#pragma once

#include <optional>
#include <string>

namespace veltrin::environment {

// A variable of the process environment, or absent when it is not set.
std::optional<std::string> get_variable(const std::string& name);

// Sets a variable of the process environment, for this process and the
// libraries it loads. Returns false when the platform refuses.
bool set_variable(const std::string& name, const std::string& value);

// Whether a graphical session is there to show a window in: always on
// Windows; elsewhere when an X or Wayland display is named.
bool has_display();

}  // namespace veltrin::environment
