#include "util/environment.h"

#include <cstdlib>

namespace veltrin::environment {

std::optional<std::string> get_variable(const std::string& name) {
#ifdef _WIN32
  char* value = nullptr;
  std::size_t length = 0;
  if (_dupenv_s(&value, &length, name.c_str()) != 0 || value == nullptr) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

bool set_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  return _putenv_s(name.c_str(), value.c_str()) == 0;
#else
  return setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

bool has_display() {
#ifdef _WIN32
  return true;
#else
  auto named = [](const char* name) { return !get_variable(name).value_or("").empty(); };
  return named("DISPLAY") || named("WAYLAND_DISPLAY");
#endif
}

}  // namespace veltrin::environment
