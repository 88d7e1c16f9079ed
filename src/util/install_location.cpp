/*
 * Looks up the working folder that belongs to an installed copy and puts an access list on a
 * folder. The lookup reads two registry values and gives the working folder only if the running
 * executable lies in the registered install folder. The access list is set once: a folder whose
 * list is already protected is left alone. Outside Windows the lookup gives nothing and the access
 * call succeeds without doing anything.
 */
#include "util/install_location.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <string>
#include <system_error>
#endif

namespace veltrin::install_location {

#ifdef _WIN32
namespace {

std::optional<std::wstring> registry_text(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  // The size goes in as bytes, not characters; a missing value, one of another type or one too
  // long for the buffer gives nothing. RegGetValueW ends the text with a null, which the
  // conversion below relies on.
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

Result<void> keep_to_administrators(const std::filesystem::path& folder) {
  PSECURITY_DESCRIPTOR current = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &current) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A protected list takes no entries from the parent folder, which is the mark this function
    // leaves.
    bool in_place = GetSecurityDescriptorControl(current, &control, &revision) &&
                    (control & SE_DACL_PROTECTED) != 0;
    LocalFree(current);
    if (in_place) return {};
  }
  // Full control for the system (the service) and administrators, nobody else.
  PSECURITY_DESCRIPTOR wanted = nullptr;
  // P stops inheritance from the parent; OICI hands both entries down to files and subfolders.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                            SDDL_REVISION_1, &wanted, nullptr))
    return Failure{FailureKind::internal, "Cannot make the access list"};
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  // `list` points into `wanted`, so `wanted` may be freed only after the list has been applied.
  GetSecurityDescriptorDacl(wanted, &present, &list, &defaulted);
  std::wstring name = folder.wstring();
  // The error comes back as the return value, so the LocalFree before the check cannot disturb it.
  DWORD error = SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, list, nullptr);
  LocalFree(wanted);
  if (error != ERROR_SUCCESS)
    return Failure{FailureKind::local_file,
                   "Cannot keep " + folder.string() + " to administrators: " +
                       std::error_code(static_cast<int>(error), std::system_category()).message()};
  return {};
}
#else
std::optional<std::filesystem::path> installed_working_folder() { return std::nullopt; }

Result<void> keep_to_administrators(const std::filesystem::path&) { return {}; }
#endif

}  // namespace veltrin::install_location
