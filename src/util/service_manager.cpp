/*
 * Runs the program as a Windows service and lets it query, start, stop and configure services by
 * name. To host a service, run_as_service hands control to the system's dispatcher, which calls
 * service_main on another thread; that starts the work, waits for the stop event and then stops
 * the work. Control requests arrive in on_control, which only reports and sets the event. These
 * callbacks share one HostedService through a global pointer, set before the dispatcher runs.
 * Outside Windows hosting gives nothing, and the calls that change a service fail.
 */
#include "util/service_manager.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <system_error>
#include <thread>
#endif

namespace veltrin::service_manager {

#ifdef _WIN32
namespace {

// Widens byte by byte, which is right for ASCII names only.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string system_message(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}

// Denied access gets its own kind, so that callers can tell missing rights from other failures.
Failure failure_of(DWORD code, const std::string& what) {
  FailureKind kind = code == ERROR_ACCESS_DENIED ? FailureKind::refused : FailureKind::internal;
  return {kind, what + ": " + system_message(code)};
}

// A handle of the service manager or of a service, closed when it goes.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // A copy would close the same handle twice. Functions can still return one by value, as the
  // result is built in place.
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

ServiceHandle open_manager() {
  return ServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
}

ServiceHandle open_service(const ServiceHandle& manager, const std::string& name, DWORD access) {
  // Makes no further system call, so the last error still tells why the manager did not open.
  if (!manager) return ServiceHandle(nullptr);
  return ServiceHandle(OpenServiceW(manager.get(), wide(name).c_str(), access));
}

std::optional<SERVICE_STATUS_PROCESS> status_of(const ServiceHandle& service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed))
    return std::nullopt;
  return status;
}

std::optional<std::chrono::system_clock::time_point> process_started_at(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, ended{}, kernel{}, user{};
  bool read = GetProcessTimes(process, &created, &ended, &kernel, &user);
  CloseHandle(process);
  if (!read) return std::nullopt;
  // FILETIME counts 100 ns steps since 1601-01-01.
  ULONGLONG steps = (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  constexpr ULONGLONG kStepsFrom1601To1970 = 116444736000000000ULL;
  // Ten steps make a microsecond: 10,000,000 steps past the 1970 mark become 1,000,000
  // microseconds, one second.
  auto since_1970 = std::chrono::microseconds((steps - kStepsFrom1601To1970) / 10);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

// The one service this process runs; the service manager's callbacks take no context.
struct HostedService {
  std::wstring name;
  ServiceWork work;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  HANDLE stop_requested = nullptr;
  // Atomic because the ticker thread and the control handler can both report a pending state at
  // the same time.
  std::atomic<DWORD> check_point{0};
  int exit_code = 0;
};
HostedService* hosted = nullptr;

// Longer than the one-second tick of while_pending, so a late report or two does not exceed the
// hint.
constexpr DWORD kPendingHintMs = 5000;

void report(DWORD state, int exit_code = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Stop requests are accepted only while running; during start and stop the manager turns them
  // away itself.
  status.dwControlsAccepted =
      state == SERVICE_RUNNING
          ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
          : 0;
  // A nonzero code travels in the service-specific field: exit code 1 is sent as
  // ERROR_SERVICE_SPECIFIC_ERROR with 1 beside it.
  status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  // The manager takes a growing check point as progress, so each pending report raises it; settled
  // states must send 0.
  status.dwCheckPoint = pending ? ++hosted->check_point : 0;
  status.dwWaitHint = pending ? kPendingHintMs : 0;
  SetServiceStatus(hosted->status_handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      // The handler has to return quickly, so the stopping itself is left to service_main, which
      // the event wakes.
      report(SERVICE_STOP_PENDING);
      SetEvent(hosted->stop_requested);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Runs `step` while telling the service manager every second that `state`
// still goes on, so that it does not give the service up as hung.
void while_pending(DWORD state, const std::function<void()>& step) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread ticker([state, done] {
    while (WaitForSingleObject(done, 1000) == WAIT_TIMEOUT) report(state);
  });
  step();
  SetEvent(done);
  // Joining before the return ensures that no late pending report can follow the running or
  // stopped state the caller reports next.
  ticker.join();
  CloseHandle(done);
}

void WINAPI service_main(DWORD, LPWSTR*) {
  hosted->status_handle = RegisterServiceCtrlHandlerExW(hosted->name.c_str(), on_control, nullptr);
  // Without a status handle no state can be reported, so only the exit code records the failure.
  if (hosted->status_handle == nullptr) {
    hosted->exit_code = 1;
    return;
  }
  report(SERVICE_START_PENDING);
  Result<void> started;
  while_pending(SERVICE_START_PENDING, [&] { started = hosted->work.start(); });
  if (!started) {
    // Set before reporting stopped, since the dispatcher may then return and run_as_service reads
    // the code.
    hosted->exit_code = 1;
    report(SERVICE_STOPPED, hosted->exit_code);
    return;
  }
  report(SERVICE_RUNNING);
  // The event is manual-reset and stays set, so a stop that arrives before this wait is not lost.
  WaitForSingleObject(hosted->stop_requested, INFINITE);
  while_pending(SERVICE_STOP_PENDING, [] { hosted->work.stop(); });
  report(SERVICE_STOPPED);
}

}  // namespace

std::optional<int> run_as_service(const std::string& name, ServiceWork work) {
  // Static, so that it outlives this call for the callbacks that reach it through `hosted`.
  static HostedService service;
  service.name = wide(name);
  service.work = std::move(work);
  service.stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  hosted = &service;
  SERVICE_TABLE_ENTRYW table[] = {{service.name.data(), service_main}, {nullptr, nullptr}};
  // Blocks until the service has stopped. It fails at once when the manager did not start this
  // process, for instance from a console, and the empty result tells the caller so.
  if (!StartServiceCtrlDispatcherW(table)) return std::nullopt;
  return service.exit_code;
}

Result<void> restart_after_crash(const std::string& name, std::chrono::seconds delay) {
  ServiceHandle manager = open_manager();
  // Windows asks for the start right as well when a failure action restarts the service.
  ServiceHandle service = open_service(manager, name, SERVICE_CHANGE_CONFIG | SERVICE_START);
  if (!service) return failure_of(GetLastError(), "Cannot open the service " + name);
  // The action takes milliseconds: a delay of 60 seconds becomes 60000.
  SC_ACTION restart{SC_ACTION_RESTART, static_cast<DWORD>(delay.count() * 1000)};
  SC_ACTION actions[] = {restart, restart, restart};
  SERVICE_FAILURE_ACTIONSW failure_actions{};
  // In seconds: after a day without a failure the count starts again at the first action. Failures
  // beyond the third repeat the last one.
  failure_actions.dwResetPeriod = 24 * 60 * 60;
  failure_actions.cActions = 3;
  failure_actions.lpsaActions = actions;
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure_actions))
    return failure_of(GetLastError(), "Cannot set the restart of the service " + name);
  return {};
}

ServiceState query(const std::string& name) {
  ServiceState state;
  ServiceHandle manager = open_manager();
  ServiceHandle service = open_service(manager, name, SERVICE_QUERY_STATUS);
  if (!service) return state;
  state.installed = true;
  std::optional<SERVICE_STATUS_PROCESS> status = status_of(service);
  // A service still starting or stopping counts as installed but not running, without a process id
  // or start time.
  if (!status || status->dwCurrentState != SERVICE_RUNNING) return state;
  state.running = true;
  state.process_id = static_cast<long>(status->dwProcessId);
  state.running_since = process_started_at(status->dwProcessId);
  return state;
}

Result<void> stop(const std::string& name, std::chrono::milliseconds wait) {
  ServiceHandle manager = open_manager();
  ServiceHandle service = open_service(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!service) return failure_of(GetLastError(), "Cannot open the service " + name);
  SERVICE_STATUS sent{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &sent) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    return failure_of(GetLastError(), "Cannot stop the service " + name);
  auto until = std::chrono::steady_clock::now() + wait;
  while (true) {
    std::optional<SERVICE_STATUS_PROCESS> status = status_of(service);
    // The state is checked before the deadline, so even a wait of zero looks once.
    if (status && status->dwCurrentState == SERVICE_STOPPED) return {};
    if (std::chrono::steady_clock::now() >= until)
      return Failure{FailureKind::timed_out, "The service " + name + " did not stop in time"};
    Sleep(50);
  }
}

Result<void> start(const std::string& name) {
  ServiceHandle manager = open_manager();
  ServiceHandle service = open_service(manager, name, SERVICE_START);
  if (!service) return failure_of(GetLastError(), "Cannot open the service " + name);
  // Success means the manager took the request or the service already ran, not that its start has
  // finished.
  if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return failure_of(GetLastError(), "Cannot start the service " + name);
  return {};
}
#else
// The same answer Windows gives a process that its service manager did not start.
std::optional<int> run_as_service(const std::string&, ServiceWork) { return std::nullopt; }

Result<void> restart_after_crash(const std::string&, std::chrono::seconds) {
  return Failure{FailureKind::internal, "There is no Windows service manager here"};
}

ServiceState query(const std::string&) { return {}; }

Result<void> stop(const std::string&, std::chrono::milliseconds) {
  return Failure{FailureKind::internal, "There is no Windows service manager here"};
}

Result<void> start(const std::string&) {
  return Failure{FailureKind::internal, "There is no Windows service manager here"};
}
#endif

}  // namespace veltrin::service_manager
