#pragma once

// A file opened for appending records, behind the platform's own calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin::files {

// One append-mode handle. Every call reports failure through its result and
// leaves the cause in `last_error()`; none raises. Not thread-safe: the owner locks.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens (creating when missing) `file` for appending, closing any handle held before.
  bool open(const std::filesystem::path& file);
  void close();
  bool is_open() const { return handle_ >= 0; }

  // The file's size as the file system has it now, so a truncate by another
  // program is seen.
  std::optional<std::uint64_t> size();

  // Writes all of `data` at the file's end, or nothing: a write cut short
  // (a full disk) is taken back, so the next record never runs into a part.
  bool write_all(std::string_view data);

  // Whether the open file has been deleted (or its folder removed) by someone
  // else, so that what is written would reach no name. Always false where an
  // open file cannot be deleted.
  bool is_gone();

  const std::string& last_error() const { return last_error_; }

 private:
  void remember_error();
  // Writes from the file's end on; the bytes written, all of `data` unless it failed.
  std::size_t write_from_end(std::string_view data);
  // Cuts the file back to `length` bytes, keeping the cause of the failure before.
  void take_back_to(std::uint64_t length);

  int handle_ = -1;
  std::string last_error_;
};

}  // namespace veltrin::files
