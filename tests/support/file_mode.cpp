#include "support/file_mode.h"

#include <sys/stat.h>

#include <cstdio>

namespace veltrin::test {

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(previous_); }

std::string octal_mode(const std::filesystem::path& file) {
  char text[8];
  std::snprintf(text, sizeof text, "%o",
                static_cast<unsigned>(std::filesystem::status(file).permissions()));
  return text;
}

}  // namespace veltrin::test
