#pragma once

#include <string>

namespace veltrin::test {

// Runs plain SQLite statements on a sandbox file behind the driver's back, to
// give a test its starting data. Throws std::runtime_error on failure.
void seed_sandbox(const std::string& file, const std::string& sql);

}  // namespace veltrin::test
