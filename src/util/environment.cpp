/*
 * Reads and sets environment variables as narrow strings. On Windows names and values are
 * converted between UTF-8 and UTF-16 around each system call; elsewhere the bytes pass through
 * unchanged.
 */
#include "util/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltrin::environment {

#ifdef _WIN32
namespace {

std::wstring utf16(const std::string& text) {
  // The first call measures, the second fills. With the size passed explicitly no terminator is
  // counted, and empty text gives length 0 and an empty result.
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string utf8(const std::wstring& wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

}  // namespace
#endif

// On Windows through the system's own environment (the C runtime that MinGW
// links has no _dupenv_s); _wputenv_s below writes there as well, in UTF-16
// so that text outside the ANSI code page survives.
std::optional<std::string> get_variable(const std::string& name) {
#ifdef _WIN32
  std::wstring key = utf16(name);
  // Cleared so that the check below cannot mistake an error left by an earlier call for a missing
  // variable.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  // The measured size includes the terminator, the second result does not: "abc" measures 4 and is
  // cut to 3.
  value.resize(GetEnvironmentVariableW(key.c_str(), value.data(), size));
  return utf8(value);
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

bool set_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // An empty value removes the variable here, while setenv below keeps it, set to empty text.
  return _wputenv_s(utf16(name).c_str(), utf16(value).c_str()) == 0;
#else
  return setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

bool has_display() {
#ifdef _WIN32
  return true;
#else
  // A variable that is set but empty does not count as naming a display.
  auto named = [](const char* name) { return !get_variable(name).value_or("").empty(); };
  return named("DISPLAY") || named("WAYLAND_DISPLAY");
#endif
}

}  // namespace veltrin::environment
