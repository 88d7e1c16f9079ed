/*
 * Runs Linux programs for a test, directly on Linux or through Wine in a Windows build. Under
 * Wine, the program and its path arguments are translated, the process is started and its handles
 * dropped, and a wrapper script leaves the outcome in a file. The waiting caller polls for that
 * file and then splits it into exit code and output.
 */
#include "support/linux_side.h"

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/program_run.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltrin::test {
namespace {

#ifdef _WIN32

bool is_windows_path(const std::string& argument) {
  // "C:\x" and "C:/x" pass, while "C:" and "/usr/bin" do not. The cast keeps `isalpha` defined for
  // bytes above 127, which may be negative as plain char.
  return argument.size() >= 3 && std::isalpha(static_cast<unsigned char>(argument[0])) &&
         argument[1] == ':' && (argument[2] == '\\' || argument[2] == '/');
}

// Wine's own path conversions, present in its kernel32 only.
using UnixName = char*(__cdecl*)(const wchar_t*);
using DosName = wchar_t*(__cdecl*)(const char*);

template <typename Function>
Function wine_function(const char* name) {
  // The lookup happens at run time because a real Windows kernel32 lacks these exports; the result
  // is then null, and callers must test for it.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto found = kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

std::string unix_name(const std::string& windows_path) {
  auto convert = wine_function<UnixName>("wine_get_unix_file_name");
  char* converted = convert != nullptr ? convert(wide_text(windows_path).c_str()) : nullptr;
  if (converted == nullptr)
    throw std::runtime_error("Wine gives no Linux path for " + windows_path);
  std::string result(converted);
  // Wine allocates the converted name on the process heap, so it is copied first and then released
  // with HeapFree, not `free` or `delete`.
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::wstring dos_name(const std::string& linux_path) {
  auto convert = wine_function<DosName>("wine_get_dos_file_name");
  wchar_t* converted = convert != nullptr ? convert(linux_path.c_str()) : nullptr;
  if (converted == nullptr)
    throw std::runtime_error("Wine gives no Windows path for " + linux_path);
  std::wstring result(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::string for_linux_side(const std::string& argument) {
  return is_windows_path(argument) ? unix_name(argument) : argument;
}

#endif

}  // namespace

bool linux_side_reachable() {
#ifdef _WIN32
  return running_under_wine() && wine_function<UnixName>("wine_get_unix_file_name") != nullptr &&
         wine_function<DosName>("wine_get_dos_file_name") != nullptr;
#else
  return true;
#endif
}

#ifdef _WIN32
void start_on_linux_side(const std::string& program, const std::vector<std::string>& arguments) {
  // Wine's handle on a Linux process can be neither waited on nor ended:
  // it is let go at once, and the program reports through files.
  std::wstring command_line = command_line_word(dos_name(program));
  // Each word is translated before it is quoted, so a path with spaces still arrives as one
  // argument.
  for (const std::string& argument : arguments)
    command_line += L" " + command_line_word(wide_text(for_linux_side(argument)));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, hence the mutable `data()` of a local string.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    throw std::runtime_error("cannot start " + program + ": error " +
                             std::to_string(GetLastError()));
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}
#endif

FinishedProgram run_on_linux_side(const std::string& program,
                                  const std::vector<std::string>& arguments) {
#ifdef _WIN32
  TempFolder folder;
  std::filesystem::path result = folder.path() / "result";
  std::vector<std::string> words{std::string(VELTRIN_PEERS_DIR) + "/run_reported.py",
                                 result.string(), program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  start_on_linux_side("/usr/bin/python3", words);
  // A timeout is reported as exit code -1 with an explanation as output, not as an exception.
  if (!wait_for_file(result, 120000)) return {-1, program + " gave no result within 120 s"};
  std::string reported = read_file(result);
  std::size_t line_end = reported.find('\n');
  // The first line is the exit code and the rest is the output: "3\nbad key\n" gives 3 and "bad
  // key\n". A first line that does not begin with a number makes `stoi` throw.
  return {std::stoi(reported.substr(0, line_end)), reported.substr(line_end + 1)};
#else
  return run_program(program, arguments);
#endif
}

bool wait_for_file(const std::filesystem::path& file, int timeout_ms) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace veltrin::test
