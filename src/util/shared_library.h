#pragma once

// Loading a shared library at run time and finding its functions by name.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace veltrin::shared_library {

// An opened library; closed when the object goes.
class Library {
 public:
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of an exported symbol, or null when the library has none.
  void* symbol(const std::string& name) const;

 private:
  friend std::unique_ptr<Library> open(const std::string&, struct OpenError&);
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

// Why a library did not open.
struct OpenError {
  std::string text;                 // the system's reason, with the name
  bool wrong_architecture = false;  // built for another processor or bitness (said in `text`)
};

// Opens `name_or_path`: a path with a folder is opened as it is, a bare name
// through the system's library search. Null on failure, with `error` set.
std::unique_ptr<Library> open(const std::string& name_or_path, OpenError& error);

// Opens `name_or_path` as open() does, for the rest of the process's life
// like a library the program links (work on any thread may use it until the
// end); raises std::runtime_error with the system's reason when it cannot.
const Library& open_for_good(const std::string& name_or_path);

// The exported function `name` of `library` (opened from `library_name`), as
// a `Function`; raises std::runtime_error naming both when it has none.
template <typename Function>
Function function(const Library& library, const std::string& library_name,
                  const std::string& name) {
  void* address = library.symbol(name);
  if (address == nullptr) throw std::runtime_error(library_name + " has no function " + name);
  return reinterpret_cast<Function>(address);
}

// The folder of the running program's own file; empty when the system does not tell.
std::filesystem::path program_folder();

// 64 or 32: the bitness of this program, which a library must share.
constexpr int program_bits() { return static_cast<int>(sizeof(void*) * 8); }

}  // namespace veltrin::shared_library
