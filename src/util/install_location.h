#pragma once

// Where an installed copy keeps its working files.

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace veltrin::install_location {

// The working folder the installer registered for this program, when the
// program runs from the folder the installer put it in: on Windows the values
// InstallFolder and WorkingFolder under HKLM\SOFTWARE\Veltrin. Absent for a
// copy that runs from anywhere else (an unpacked zip, a build, Linux), which
// keeps the current folder.
std::optional<std::filesystem::path> installed_working_folder();

// Lets only the system and administrators into `folder` and what it holds,
// as the working folder keeps passwords and tokens in settings.ini: on
// Windows a protected access list, inherited by every file in it (done once;
// later calls find it in place). Elsewhere the service manager sees to it.
Result<void> keep_to_administrators(const std::filesystem::path& folder);

}  // namespace veltrin::install_location
