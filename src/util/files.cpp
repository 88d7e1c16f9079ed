#include "util/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltrin::files {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& cause) {
  throw std::runtime_error("Cannot write " + file.string() + ": " + cause);
}

#ifdef _WIN32
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail(to, "error " + std::to_string(GetLastError()));
}

void write_temporary(const std::filesystem::path& temporary, const std::string& content,
                     const std::filesystem::path& file, bool) {
  FILE* out = _wfopen(temporary.c_str(), L"wb");
  if (out == nullptr) fail(file, std::strerror(errno));
  bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  if (std::fclose(out) != 0 || !written) fail(file, std::strerror(errno));
}
#else
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) fail(to, std::strerror(errno));
}

void write_temporary(const std::filesystem::path& temporary, const std::string& content,
                     const std::filesystem::path& file, bool owner_only) {
  int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) fail(file, std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int cause = errno;
      ::close(fd);
      fail(file, std::strerror(cause));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail(file, std::strerror(errno));
}
#endif

}  // namespace

#ifdef _WIN32
void create_owner_only(const std::filesystem::path&) {}
#else
void create_owner_only(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    fail(file, std::strerror(errno));
  }
}
#endif

const char* platform_line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

void write_atomically(const std::filesystem::path& file, const std::string& content,
                      bool owner_only) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  try {
    write_temporary(temporary, content, file, owner_only);
    replace_file(temporary, file);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace veltrin::files
