/*
 * Runs other programs as child processes and collects what they print, once with Windows calls and
 * once with POSIX calls behind the same functions. A StartedProgram carries the process and the
 * read end of one pipe from start_program through read_output to wait_for_exit and kill_program.
 * The last two reset what they release, so kill_program may follow wait_for_exit or be called
 * twice. run_program is the full sequence: it reads until the output ends and only then waits,
 * because a child blocks when nobody empties a full pipe.
 */
#include "support/program_run.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace veltrin::test {

#ifdef _WIN32

std::wstring wide_text(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::wstring command_line_word(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

StartedProgram start_program(const std::string& program,
                             const std::vector<std::string>& arguments) {
  std::wstring command_line = command_line_word(wide_text(program));
  for (const std::string& argument : arguments)
    command_line += L" " + command_line_word(wide_text(argument));

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
    throw std::runtime_error("cannot make a pipe");
  // The pipe is made inheritable for the child's sake; the read end is taken out again so that
  // only this process holds it.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION started{};
  BOOL ok = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &started);
  // Read before the handles are closed, since a later call may overwrite it.
  DWORD error = GetLastError();
  // The child has its own copy by now. With this one left open the pipe would never end, and
  // read_output would never return false.
  CloseHandle(write_end);
  if (!ok) {
    CloseHandle(read_end);
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(error));
  }
  CloseHandle(started.hThread);
  return {started.hProcess, read_end};
}

bool read_output(const StartedProgram& program, std::string& output, int timeout_ms) {
  // An anonymous pipe cannot be waited on: look for bytes until the time is up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    DWORD available = 0;
    // The peek fails once the pipe is empty and its last writer has gone, which is the normal end
    // of the output.
    if (!PeekNamedPipe(program.output, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) break;
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char buffer[512];
  DWORD n = 0;
  if (!ReadFile(program.output, buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
  output.append(buffer, n);
  return true;
}

int wait_for_exit(StartedProgram& program) {
  WaitForSingleObject(program.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(program.process, &code);
  CloseHandle(program.process);
  program.process = nullptr;
  return static_cast<int>(code);
}

void kill_program(StartedProgram& program) {
  if (program.process != nullptr) {
    TerminateProcess(program.process, 1);
    wait_for_exit(program);
  }
  if (program.output != nullptr) CloseHandle(program.output);
  program.output = nullptr;
}

#else

StartedProgram start_program(const std::string& program,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into `words`, which is complete by now: adding a word later could move the strings
  // and leave these pointers dangling.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // As long as this process kept the write end, read would wait for more instead of reporting the
  // end of the output.
  close(pipe_ends[1]);
  if (error != 0) {
    close(pipe_ends[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  return {pid, pipe_ends[0]};
}

bool read_output(const StartedProgram& program, std::string& output, int timeout_ms) {
  pollfd readable{program.output, POLLIN, 0};
  int ready = poll(&readable, 1, timeout_ms);
  // A wait interrupted by a signal is no end of output: true tells the caller to ask again.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[512];
  ssize_t n = read(program.output, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR;
  output.append(buffer, static_cast<std::size_t>(n));
  return n > 0;
}

int wait_for_exit(StartedProgram& program) {
  int status = 0;
  waitpid(program.pid, &status, 0);
  // Once waited for, the number may go to another process; zero keeps kill_program from signalling
  // it.
  program.pid = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill_program(StartedProgram& program) {
  if (program.pid > 0) {
    kill(program.pid, SIGKILL);
    wait_for_exit(program);
  }
  if (program.output >= 0) close(program.output);
  program.output = -1;
}

#endif

bool running_under_wine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and Windows' own does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool send_ctrl_c_to_self(std::string& why) {
#ifdef _WIN32
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return true;
  // Started without a console (as under a test runner's pipes): make one.
  if (AllocConsole() && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return true;
  why = "no console Ctrl-C could be sent: GenerateConsoleCtrlEvent failed with error " +
        std::to_string(GetLastError()) +
        " (Wine refuses it to a program started without a console)";
  return false;
#else
  if (::raise(SIGINT) == 0) return true;
  why = "raise(SIGINT) failed";
  return false;
#endif
}

FinishedProgram run_program(const std::string& program, const std::vector<std::string>& arguments) {
  StartedProgram started = start_program(program, arguments);
  FinishedProgram finished{-1, ""};
  // A silent second also returns true, so a quiet program is waited for without limit; the loop
  // ends when the pipe does.
  while (read_output(started, finished.output, 1000)) {
  }
  finished.exit_code = wait_for_exit(started);
  kill_program(started);  // closes the pipe
  return finished;
}

}  // namespace veltrin::test
