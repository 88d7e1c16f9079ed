#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace veltrin::files {

// Line end of the platform: "\r\n" on Windows, "\n" elsewhere.
const char* platform_line_end();

// Replaces `file` with `content` so that a reader sees the old or the new
// content, never a part: the text goes to a temporary file of this write's own
// in the same folder (a fresh name, so writers in other processes never share
// one), flushed to disk, which is then renamed over `file`. An existing file
// keeps its permissions; with `owner_only` a new one is readable by its owner
// only. Raises std::runtime_error naming the file and the system's message when
// `file` exists but may not be written (read-only: it is left as it is), or
// when any step fails; the old content then stays and no temporary file is left.
void write_atomically(const std::filesystem::path& file, const std::string& content,
                      bool owner_only);

// Writes `content` over the start of `file` (made readable by its owner only
// when missing), flushed to disk, without making a new file: it still works on
// a full disk when the file is at least as long already. For small records of
// a fixed length, which a crash leaves old or new. Raises std::runtime_error
// naming the file and the cause.
void overwrite_in_place(const std::filesystem::path& file, const std::string& content);

// The whole content of `file`. Raises std::runtime_error "cannot open {file}"
// or "cannot read {file}".
std::string read_whole_file(const std::filesystem::path& file);

// Copies `from` over `to` through a temporary file, as write_atomically()
// writes, so `to` holds the old copy or the new one, never a part of one; `to`
// then takes the modification time of `from`. For small files: the copy is
// made in memory. Raises std::runtime_error (or std::filesystem::filesystem_error)
// naming the file and the cause.
void copy_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files that a write_atomically() of `file` left behind
// when its process died mid-write. Only while no other process writes `file`.
// Never raises: a file that cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& file);

// Creates `file` empty, readable and writable by its owner only, unless it
// exists already: then it is left as it is. Raises std::runtime_error naming
// the file and the cause when it neither exists nor can be created.
// On Windows the new file takes the access list of its folder: files there
// have no mode bits.
void create_owner_only(const std::filesystem::path& file);

// Which file a path leads to: equal for two paths to one file, different once
// the file was deleted and another made under its name.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `file`, or nothing when there is none (or it
// cannot be asked). Cheap: one metadata call.
std::optional<FileIdentity> identity_of(const std::filesystem::path& file);

}  // namespace veltrin::files
