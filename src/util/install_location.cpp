#include "util/install_location.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace veltrin::install_location {

#ifdef _WIN32
namespace {

std::optional<std::wstring> registry_text(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltrin", name, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value);
}

std::filesystem::path program_folder() {
  wchar_t file[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(nullptr, file, MAX_PATH * 2);
  return std::filesystem::path(std::wstring(file, length)).parent_path();
}

// Windows paths compare without regard to case or a trailing separator.
bool same_folder(const std::filesystem::path& one, const std::filesystem::path& other) {
  std::error_code ignored;
  std::wstring a = std::filesystem::weakly_canonical(one, ignored).wstring();
  std::wstring b = std::filesystem::weakly_canonical(other, ignored).wstring();
  while (!a.empty() && (a.back() == L'\\' || a.back() == L'/')) a.pop_back();
  while (!b.empty() && (b.back() == L'\\' || b.back() == L'/')) b.pop_back();
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<std::filesystem::path> installed_working_folder() {
  std::optional<std::wstring> install_folder = registry_text(L"InstallFolder");
  std::optional<std::wstring> working_folder = registry_text(L"WorkingFolder");
  if (!install_folder || !working_folder || working_folder->empty()) return std::nullopt;
  if (!same_folder(*install_folder, program_folder())) return std::nullopt;
  return std::filesystem::path(*working_folder);
}
#else
std::optional<std::filesystem::path> installed_working_folder() { return std::nullopt; }
#endif

}  // namespace veltrin::install_location
