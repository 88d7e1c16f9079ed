#include "util/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <mutex>
#include <system_error>
#include <vector>

namespace veltrin::shared_library {
namespace {

// Appends to the text, so it must run after `error` was assigned.
void note_wrong_architecture(OpenError& error) {
  error.wrong_architecture = true;
  error.text += " (the library was built for another processor or bitness than this " +
                std::to_string(program_bits()) + "-bit program)";
}

}  // namespace

#ifdef _WIN32
Library::~Library() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* Library::symbol(const std::string& name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

std::unique_ptr<Library> open(const std::string& name_or_path, OpenError& error) {
  HMODULE handle = LoadLibraryA(name_or_path.c_str());
  if (handle != nullptr) return std::unique_ptr<Library>(new Library(handle));
  // Read before the message is built, since later system calls may overwrite the code.
  DWORD code = GetLastError();
  error = {name_or_path + ": " + std::system_category().message(static_cast<int>(code))};
  if (code == ERROR_BAD_EXE_FORMAT) note_wrong_architecture(error);
  return nullptr;
}

std::filesystem::path program_folder() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut and reported with the buffer's full size, so that length
  // counts as failure too.
  if (length == 0 || length >= buffer.size()) return {};
  return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
}
#else
Library::~Library() { dlclose(handle_); }

void* Library::symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

std::unique_ptr<Library> open(const std::string& name_or_path, OpenError& error) {
  void* handle = dlopen(name_or_path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle != nullptr) return std::unique_ptr<Library>(new Library(handle));
  // dlerror clears its message once read, so it is called once and the result kept.
  const char* reason = dlerror();
  error = {reason != nullptr ? reason : name_or_path + ": cannot be loaded"};
  // The loader's words for a file of the wrong class or machine.
  for (const char* words : {"wrong ELF class", "ELF file's machine", "incompatible architecture"})
    if (error.text.find(words) != std::string::npos) {
      note_wrong_architecture(error);
      break;
    }
  return nullptr;
}

std::filesystem::path program_folder() {
  std::error_code ignored;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
  // A failed read_symlink gives an empty path, which is returned as it is.
  return program.empty() ? program : program.parent_path();
}
#endif

const Library& open_for_good(const std::string& name_or_path) {
  OpenError error;
  std::unique_ptr<Library> library = open(name_or_path, error);
  if (!library) throw std::runtime_error(error.text);
  // Kept in a list that is never destroyed, so never closed, not even at the
  // program's end while other threads may still call into it; and still
  // reachable, so no leak checker counts it.
  static std::mutex guard;
  static auto* kept = new std::vector<std::unique_ptr<Library>>();
  std::lock_guard lock(guard);
  kept->push_back(std::move(library));
  return *kept->back();
}

}  // namespace veltrin::shared_library
