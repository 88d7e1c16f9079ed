#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace veltrin::test {

// Windows keeps no permission bits but an access list, which files take from
// their folder: tests of owner-only modes have nothing to check there.
bool has_permission_bits();
inline constexpr const char* kNoPermissionBitsReason =
    "Windows files have no owner/group/other permission bits";

// Windows refuses to delete, rename over or rewrite a file that a session
// holds open: faults that start that way cannot happen there.
bool open_files_can_be_replaced();
inline constexpr const char* kOpenFilesStayReason =
    "Windows does not let a file the session holds open be deleted, replaced or rewritten";

// Sets the process's file mode creation mask while the object lives, so that
// a test sees the modes that a user's usual mask (022) gives new files.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// The permission bits of `file` in octal, as ls and chmod write them ("600").
std::string octal_mode(const std::filesystem::path& file);

}  // namespace veltrin::test
