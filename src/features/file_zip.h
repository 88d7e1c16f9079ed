#pragma once

#include <filesystem>

namespace veltrin {

// Writes `zip_path` (replacing an earlier file of that name) as a ZIP archive
// holding `file` as its one entry: the bare file name, Deflate at the standard
// level, dated with the file's modification time. The file is read while the
// archive is written, never whole into memory. Raises std::runtime_error
// naming the cause; a failed write leaves no partial archive.
void zip_one_file(const std::filesystem::path& file, const std::filesystem::path& zip_path);

}  // namespace veltrin
