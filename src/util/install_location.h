#pragma once

// Where an installed copy keeps its working files.

#include <filesystem>
#include <optional>

namespace veltrin::install_location {

// The working folder the installer registered for this program, when the
// program runs from the folder the installer put it in: on Windows the values
// InstallFolder and WorkingFolder under HKLM\SOFTWARE\Veltrin. Absent for a
// copy that runs from anywhere else (an unpacked zip, a build, Linux), which
// keeps the current folder.
std::optional<std::filesystem::path> installed_working_folder();

}  // namespace veltrin::install_location
