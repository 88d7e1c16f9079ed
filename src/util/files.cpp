/*
 * Writes, copies and identifies files on top of two sets of platform helpers, one for Windows and
 * one for POSIX, that share their names. write_atomically() probes the target, fills a new file
 * beside it, carries over the permissions and renames it into place; copy_keeping_times() builds
 * on that. The helpers report failure as false or an empty optional and leave the cause in the
 * thread's last error, so it has to be fetched before another system call can overwrite it. The
 * writing functions then raise it through fail().
 */
#include "util/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltrin::files {
namespace {

#ifdef _WIN32
using Handle = HANDLE;

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Opens without changing anything; the wide sharing mode lets the probe succeed beside programs
// that have the file open and allow writers. A missing folder is a different error from a missing
// file, so it counts as a failure here.
bool writable_or_missing(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  CloseHandle(handle);
  return true;
}

// CREATE_NEW fails when the name is taken, so an existing file is never opened. The sharing mode
// of 0 keeps others out until the handle is closed.
std::optional<Handle> create_new(const std::filesystem::path& file, bool) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return handle;
}

bool write_flushed(Handle handle, const std::string& content) {
  for (std::size_t done = 0; done < content.size();) {
    // WriteFile takes a 32-bit length, so the content goes in parts of at most 1 GiB: 2.5 GiB
    // needs at least three calls.
    auto part = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 30));
    DWORD written = 0;
    // A write of 0 bytes counts as a failure, since the loop would otherwise make no progress and
    // never end.
    if (!WriteFile(handle, content.data() + done, part, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return FlushFileBuffers(handle);
}

// OPEN_ALWAYS keeps the content of an existing file, which overwrite_in_place() relies on.
std::optional<Handle> open_or_create(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return handle;
}

bool close_file(Handle handle) { return CloseHandle(handle); }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Windows refuses to replace a file someone holds open; a scanner or backup
  // tool lets go within moments, a program that keeps it open does not.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DWORD error = GetLastError();
    // Only the two errors an open file causes are retried. Attempts run from 0 to 20 with 50 ms
    // between them, so the wait lasts about one second before giving up.
    if (attempt == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
      return false;
    Sleep(50);
  }
}
// Through the handles: the C runtime's time setter keeps whole seconds only.
bool copy_modified_time(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE source = CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE) return false;
  FILETIME modified{};
  bool read = GetFileTime(source, nullptr, nullptr, &modified);
  CloseHandle(source);
  if (!read) return false;
  HANDLE target = CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  bool set = SetFileTime(target, nullptr, nullptr, &modified);
  CloseHandle(target);
  return set;
}
#else
using Handle = int;

std::error_code last_error() { return {errno, std::system_category()}; }

// A POSIX rename needs permission on the folder, not on the file it replaces, so without this
// probe a read-only file would be replaced.
bool writable_or_missing(const std::filesystem::path& file) {
  // Opened without truncating, so nothing changes; never waits on a FIFO.
  int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  ::close(fd);
  return true;
}

std::optional<Handle> create_new(const std::filesystem::path& file, bool owner_only) {
  // O_EXCL fails when the name exists, even as a symbolic link. The process's umask may take
  // further bits away from the mode.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return std::nullopt;
  return fd;
}

bool write_flushed(Handle fd, const std::string& content) {
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A signal can interrupt the call before any byte is written; that is no failure, and the same
    // part is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // Content has to reach the disk before the rename, or a crash could leave the final name on a
  // file with missing data.
  return ::fsync(fd) == 0;
}

std::optional<Handle> open_or_create(const std::filesystem::path& file) {
  // Without O_TRUNC the old bytes and their disk space stay until they are written over.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  return fd;
}

bool close_file(Handle fd) { return ::close(fd) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces the target in one step because temporary_name() stays in the same folder, and so
  // normally on the same file system.
  return std::rename(from.c_str(), to.c_str()) == 0;
}
bool copy_modified_time(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::file_time_type modified = std::filesystem::last_write_time(from, error);
  if (!error) std::filesystem::last_write_time(to, modified, error);
  return !error;
}
#endif

[[noreturn]] void fail(const std::filesystem::path& file, std::error_code cause) {
  throw std::runtime_error("Cannot write " + file.string() + ": " + cause.message());
}

// Callers save the cause of their failure before calling this, as the removal may change the last
// error.
void discard(const std::filesystem::path& temporary) {
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
}

// A name beside `file` that no other write picks, so that writers in other
// processes never share a temporary file.
std::filesystem::path temporary_name(const std::filesystem::path& file) {
  std::random_device random;
  // Two 32-bit draws form one 64-bit number. The name, such as a.txt.1234567.tmp, has to keep the
  // shape that remove_stale_temporaries() recognises.
  std::uint64_t number = (std::uint64_t{random()} << 32) | random();
  std::filesystem::path temporary = file;
  temporary += "." + std::to_string(number) + ".tmp";
  return temporary;
}

// Writes `content` through `handle`, flushed to disk, and closes it; the cause
// of the first step that failed.
std::optional<std::error_code> write_and_close(Handle handle, const std::string& content) {
  bool written = write_flushed(handle, content);
  // Taken before closing, which may overwrite it; the value has meaning only when the write
  // failed.
  std::error_code cause = last_error();
  // close_file() stands first in the condition so that it runs after a failed write too. Its own
  // error counts only when the write had succeeded, so the earlier cause is the one returned.
  if (!close_file(handle) && written) {
    written = false;
    cause = last_error();
  }
  if (written) return std::nullopt;
  return cause;
}

// Makes `temporary` afresh with `content`, flushed to disk; raises naming `file`.
void write_new_file(const std::filesystem::path& temporary, const std::string& content,
                    const std::filesystem::path& file, bool owner_only) {
  std::optional<Handle> handle = create_new(temporary, owner_only);
  // Nothing is discarded here: the creation failed, so a file under that name is not this write's
  // own.
  if (!handle) fail(file, last_error());
  if (std::optional<std::error_code> cause = write_and_close(*handle, content)) {
    discard(temporary);
    fail(file, *cause);
  }
}

}  // namespace

#ifdef _WIN32
// Windows gives a new file its folder's access list: the folder decides who reads it.
void create_owner_only(const std::filesystem::path& file) {
  std::optional<Handle> handle = create_new(file, true);
  if (handle) {
    CloseHandle(*handle);
  } else if (GetLastError() != ERROR_FILE_EXISTS) {
    fail(file, last_error());
  }
}
#else
// O_EXCL joins the existence check and the creation in one step, so two processes cannot both
// create the file; EEXIST is the accepted case and ends quietly.
void create_owner_only(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    fail(file, std::error_code(errno, std::generic_category()));
  }
}
#endif

// Does not shorten the file: writing "12" over "345" leaves "125".
void overwrite_in_place(const std::filesystem::path& file, const std::string& content) {
  std::optional<Handle> handle = open_or_create(file);
  if (!handle) fail(file, last_error());
  if (std::optional<std::error_code> cause = write_and_close(*handle, content)) fail(file, *cause);
}

std::string read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return content;
}

void copy_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The time is set after the rename, so if that second step fails `to` already holds the new
  // content.
  write_atomically(to, read_whole_file(from), false);
  if (!copy_modified_time(from, to))
    throw std::runtime_error("cannot give " + to.string() + " the time of " + from.string());
}

void remove_stale_temporaries(const std::filesystem::path& file) {
  // A bare file name has an empty parent path, which has to be turned into the current folder
  // before it can be listed.
  std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::string prefix = file.filename().string() + ".";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    // The 4 is the length of ".tmp", and at least one character must lie between: for a.txt the
    // limit is 6 + 4 = 10, so a.txt.7.tmp (11) goes on and a.txt..tmp (10) is skipped.
    if (name.size() <= prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp"))
      continue;
    std::string_view number(name.data() + prefix.size(), name.size() - prefix.size() - 4);
    // Demanding digits alone spares files with similar names, such as a.txt.old.tmp.
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      std::filesystem::remove(entry.path(), error);
  }
}

const char* platform_line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& file) {
#ifdef _WIN32
  // Access 0 asks for metadata only, and the backup flag is what lets a folder be opened as well.
  HANDLE handle =
      CreateFileW(file.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
#else
  struct stat information {};
  // stat follows symbolic links, so a link and its target have the same identity.
  if (::stat(file.c_str(), &information) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(information.st_dev),
                      static_cast<std::uint64_t>(information.st_ino)};
#endif
}

void write_atomically(const std::filesystem::path& file, const std::string& content,
                      bool owner_only) {
  // Comes before anything is created, so a refused write leaves the folder as it was.
  if (!writable_or_missing(file)) fail(file, last_error());
  std::error_code ignored;
  // A missing file gives a status that exists() below reports as false; the permission step is
  // then skipped.
  std::filesystem::file_status old = std::filesystem::status(file, ignored);
  std::filesystem::path temporary = temporary_name(file);
  write_new_file(temporary, content, file, owner_only);
  std::error_code error;
  // The old permissions override the mode chosen by `owner_only`. They are set before the rename
  // so that the file does not appear under its final name with different ones.
  if (std::filesystem::exists(old))
    std::filesystem::permissions(temporary, old.permissions(), error);
  // The rename runs only when the permissions were set, and `error` keeps the first cause through
  // the clean-up that follows.
  if (!error && !replace_file(temporary, file)) error = last_error();
  if (!error) return;
  discard(temporary);
  fail(file, error);
}

}  // namespace veltrin::files
