/*
 * Turns console events or signals into calls of one stored function, away from the code they
 * interrupt. Outside Windows the signal handler only writes a byte to a pipe, and a detached
 * thread blocked on the other end makes the call. watch() stores the function before hooking
 * anything up, so that the first request already finds it.
 */
#include "util/stop_requests.h"

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace veltrin::stop_requests {
namespace {

std::function<void()>& handler() {
  static auto* on_stop = new std::function<void()>;  // never destroyed: requests may come late
  return *on_stop;
}

}  // namespace

#ifdef _WIN32
namespace {

// Windows calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
  // FALSE passes other events, such as logoff, on to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  handler()();
  return TRUE;
}

}  // namespace

void watch(std::function<void()> on_stop) {
  handler() = std::move(on_stop);
  if (!SetConsoleCtrlHandler(on_console_event, TRUE))
    throw std::runtime_error("Cannot watch console stop requests: error " +
                             std::to_string(GetLastError()));
}
#else
namespace {

int wake_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: one write to a pipe.
extern "C" void on_signal(int) {
  // The signal may land between a failed call and its caller's look at errno, so write must not
  // change it.
  int saved = errno;
  char byte = 1;
  static_cast<void>(::write(wake_pipe[1], &byte, 1) == 1);
  errno = saved;
}

void forward_requests() {
  char byte = 0;
  while (true) {
    ssize_t got = ::read(wake_pipe[0], &byte, 1);
    if (got == 1) handler()();
    // An interrupted read is tried again; end of file or another error ends the thread.
    if (got == 0 || (got < 0 && errno != EINTR)) return;
  }
}

}  // namespace

void watch(std::function<void()> on_stop) {
  handler() = std::move(on_stop);
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("Cannot watch stop signals: " +
                             std::error_code(errno, std::generic_category()).message());
  std::thread(forward_requests).detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Lets many interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
#endif

}  // namespace veltrin::stop_requests
