#pragma once

// Linux programs a test starts beside it (the Python peers, openssl). A test
// built for Windows runs under Wine, which starts a Linux program but hands
// back neither its output nor its end: such a program reports through files.

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace veltrin::test {

// Whether Linux programs can be started from here: always on Linux, under
// Wine on Windows.
bool linux_side_reachable();

#ifdef _WIN32
// Starts the Linux `program` (a Linux path) without waiting for it, which Wine
// cannot do; an argument that is a Windows path ("C:\…") goes as the Linux
// path Wine maps it to. Throws std::runtime_error when it cannot be started.
void start_on_linux_side(const std::string& program, const std::vector<std::string>& arguments);
#endif

// Runs the Linux `program` (a Linux path) to its end: its exit code and what
// it wrote; arguments as for `start_on_linux_side` under Wine.
FinishedProgram run_on_linux_side(const std::string& program,
                                  const std::vector<std::string>& arguments);

// Waits up to `timeout_ms` for `file` to exist; whether it does.
bool wait_for_file(const std::filesystem::path& file, int timeout_ms);

}  // namespace veltrin::test
