/*
 * Supplies the platform's answers about file permissions and open files, and a guard that swaps
 * the process-wide creation mask and puts the old one back.
 */
#include "support/file_mode.h"

#include <sys/stat.h>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#endif

namespace veltrin::test {

#ifdef _WIN32
bool has_permission_bits() { return false; }
bool open_files_can_be_replaced() { return false; }
ScopedUmask::ScopedUmask(mode_t mask) : previous_(static_cast<mode_t>(::_umask(mask))) {}
ScopedUmask::~ScopedUmask() { ::_umask(previous_); }
#else
bool has_permission_bits() { return true; }
bool open_files_can_be_replaced() { return true; }
ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(previous_); }
#endif

std::string octal_mode(const std::filesystem::path& file) {
  // Permission bits need at most four octal digits, and the library's "unknown" value 0xFFFF needs
  // six.
  char text[8];
  std::snprintf(text, sizeof text, "%o",
                static_cast<unsigned>(std::filesystem::status(file).permissions()));
  return text;
}

}  // namespace veltrin::test
