/*
 * Prints the error to standard error first, then on Windows also records it in the event log if
 * the source can be registered.
 */
#include "util/system_log.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#endif

namespace veltrin::system_log {

void report_error(const std::string& source, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
#ifdef _WIN32
  std::wstring name(source.begin(), source.end());
  HANDLE event_log = RegisterEventSourceW(nullptr, name.c_str());
  if (event_log == nullptr) return;
  // A path built from char8_t text converts UTF-8 to the UTF-16 that ReportEventW takes.
  std::wstring text =
      std::filesystem::path(std::u8string(message.begin(), message.end())).wstring();
  const wchar_t* strings[] = {text.c_str()};
  ReportEventW(event_log, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(event_log);
#else
  static_cast<void>(source);
#endif
}

}  // namespace veltrin::system_log
