#pragma once

#include <filesystem>
#include <string>

namespace veltrin::files {

// Line end of the platform: "\r\n" on Windows, "\n" elsewhere.
const char* platform_line_end();

// Replaces `file` with `content` so that a reader sees the old or the new
// content, never a part: the text goes to a temporary file in the same folder,
// which is then renamed over `file`. With `owner_only` a new file is readable
// by its owner only. On failure the old content stays and std::runtime_error
// is raised with a message naming the file and the cause.
void write_atomically(const std::filesystem::path& file, const std::string& content,
                      bool owner_only);

// Creates `file` empty, readable and writable by its owner only, unless it
// exists already: then it is left as it is. Raises std::runtime_error naming
// the file and the cause when it neither exists nor can be created.
// On Windows it does nothing: files there have no mode bits, a new one takes
// the access list of its folder, and the caller's open creates it.
void create_owner_only(const std::filesystem::path& file);

}  // namespace veltrin::files
