#include "util/environment.h"

#include <cstdlib>

namespace veltrin::environment {

bool set_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  return _putenv_s(name.c_str(), value.c_str()) == 0;
#else
  return setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

}  // namespace veltrin::environment
