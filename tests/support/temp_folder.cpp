/*
 * Gives tests folders that disappear with their owner, plus whole-file reading and writing.
 * `TempFolder` claims a new folder and deletes it with its contents; `TempWorkingFolder` also
 * makes one the current folder, which is process-wide state shared by all threads.
 */
#include "support/temp_folder.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace veltrin::test {

TempFolder::TempFolder() {
  // A random name that nobody holds yet; creating it is the claim.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("veltrin-test-" + std::to_string(random()));
    // Returns false when the name is already taken, which leads to another attempt; other errors
    // throw.
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // A test may have taken permissions away from the folder, and without them its contents could
  // not be deleted. The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

TempWorkingFolder::TempWorkingFolder() : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder_.path());
}

TempWorkingFolder::~TempWorkingFolder() {
  std::error_code ignored;
  // This runs before the members are destroyed, so the process has left the folder by the time
  // `folder_` goes.
  std::filesystem::current_path(previous_, ignored);
}

const TempFolder& process_temp_folder() {
  // Created on the first call, shared by later ones and removed at normal process exit.
  static const TempFolder folder;
  return folder;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace veltrin::test
