// Start-up to the first painted window, and the CPU it took, and shutdown
// from SIGTERM to exit of the built program, next to an empty Qt window
// started the same way in alternating rounds of the same run; then the idle
// CPU of each over 30 s, the program once with a small log and once with a log
// of nearly 5 MiB, which the logs tab rereads every second. Everything runs on
// a virtual X display of the benchmark's own, in a scratch folder removed at
// the end. With --start-up-only the idle CPU is left out.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 8;
constexpr auto kIdleSpan = 30s;
constexpr auto kWindowTimeout = 60s;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Xvfb on a free display number, with a black root so that a window not yet
// painted reads black. Its display becomes this process's DISPLAY.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int announce[2];
    if (pipe(announce) != 0) throw std::runtime_error("no pipe for Xvfb");
    fcntl(announce[0], F_SETFD, FD_CLOEXEC);
    std::string fd = std::to_string(announce[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(),  "-screen", "0",
                          "1024x768x24", "-br",        "-nolisten", "tcp",     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(announce[1]);
    std::string number = error == 0 ? read_line(announce[0]) : "";
    close(announce[0]);
    if (number.empty()) throw std::runtime_error("Xvfb could not be started (package xvfb)");
    std::string name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) throw std::runtime_error("no connection to Xvfb on " + name);
    // A window that disappears while being read gives an error reply: read as "no picture".
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  }

  ~VirtualDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  Display* x() const { return display_; }

  // Forgets the windows of earlier rounds.
  void discard_events() {
    XSync(display_, False);
    XEvent event;
    while (XPending(display_) > 0) XNextEvent(display_, &event);
  }

 private:
  static std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = 0;
  Display* display_ = nullptr;
};

// A program started in `folder` with its output discarded; killed if still
// running when destroyed.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {program.c_str(), nullptr};
    started_ = Clock::now();
    int error =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error(program + " could not be started");
  }

  ~StartedProgram() {
    if (running_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  bool exited() {
    if (running_ && waitpid(pid_, nullptr, WNOHANG) == pid_) running_ = false;
    return !running_;
  }

  // Seconds from SIGTERM to the end; throws unless the program ends with status 0.
  double stop() {
    auto sent = Clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    auto ended = Clock::now();
    running_ = false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("a program did not end cleanly after SIGTERM");
    return seconds_between(sent, ended);
  }

 private:
  pid_t pid_ = 0;
  bool running_ = true;
  Clock::time_point started_;
};

// The next top-level window mapped on the display.
Window wait_for_mapped_window(Display* x, StartedProgram& program) {
  auto deadline = Clock::now() + kWindowTimeout;
  while (Clock::now() < deadline) {
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(x))
        return event.xmap.window;
    }
    if (program.exited()) throw std::runtime_error("a program ended before its window showed");
    pollfd connection{ConnectionNumber(x), POLLIN, 0};
    poll(&connection, 1, 10);
  }
  throw std::runtime_error("no window showed within a minute");
}

bool row_painted(Display* x, Window window, int width, int y) {
  XImage* row = XGetImage(x, window, 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
  if (row == nullptr) return false;
  bool painted = false;
  for (int column = 0; column < width && !painted; ++column) painted = XGetPixel(row, column, 0);
  XDestroyImage(row);
  return painted;
}

// The moment the program's window first shows anything but the black root
// through it, read from a row across its middle every millisecond.
Clock::time_point wait_for_first_paint(Display* x, StartedProgram& program) {
  Window window = wait_for_mapped_window(x, program);
  XWindowAttributes attributes;
  XGetWindowAttributes(x, window, &attributes);
  auto deadline = Clock::now() + kWindowTimeout;
  while (Clock::now() < deadline) {
    if (row_painted(x, window, attributes.width, attributes.height / 2)) return Clock::now();
    if (program.exited()) throw std::runtime_error("a program ended before painting its window");
    std::this_thread::sleep_for(1ms);
  }
  throw std::runtime_error("a window stayed unpainted for a minute");
}

// User and system CPU seconds of all the process's threads so far.
double cpu_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The command name may hold blanks: the numbered fields start after its ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) throw std::runtime_error("unreadable /proc/<pid>/stat");
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of all the process's threads so far, ended ones included, to
// the nanosecond: a start-up may do part of its work on a thread that ends.
double process_cpu_seconds(pid_t pid) {
  clockid_t clock;
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
    throw std::runtime_error("no CPU clock for a started program");
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

struct Round {
  double start_up;
  double start_up_cpu;
  double shutdown;
};

Round start_and_stop(VirtualDisplay& display, const std::string& program, const fs::path& folder) {
  display.discard_events();
  StartedProgram started(program, folder);
  double start_up = seconds_between(started.started(), wait_for_first_paint(display.x(), started));
  double start_up_cpu = process_cpu_seconds(started.pid());
  std::this_thread::sleep_for(1s);  // stop a program that has finished starting
  return {start_up, start_up_cpu, started.stop()};
}

// Per cent of one core used over kIdleSpan, from a few seconds after the first paint.
double idle_cpu_percent(VirtualDisplay& display, const std::string& program,
                        const fs::path& folder) {
  display.discard_events();
  StartedProgram started(program, folder);
  wait_for_first_paint(display.x(), started);
  std::this_thread::sleep_for(3s);
  double cpu_before = cpu_seconds(started.pid());
  auto from = Clock::now();
  std::this_thread::sleep_for(kIdleSpan);
  double cpu = cpu_seconds(started.pid()) - cpu_before;
  double span = seconds_between(from, Clock::now());
  started.stop();
  return 100.0 * cpu / span;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A port no one listens on now, for the program's HTTP server.
int free_port() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

fs::path program_folder(const fs::path& folder) {
  fs::create_directories(folder / "log");
  std::ofstream(folder / "settings.ini") << "[settings]\nserver_port = " << free_port() << "\n";
  return folder;
}

// Log lines up to 64 KiB short of the 5 MiB rotation size, so that the run's
// own records do not rotate the file away.
void write_large_log(const fs::path& folder) {
  constexpr std::uintmax_t kSize = 5 * 1024 * 1024 - 64 * 1024;
  std::ofstream log(folder / "log" / "veltrin.log", std::ios::binary);
  for (std::uintmax_t written = 0, n = 0; written < kSize; ++n) {
    std::string line = "2025-03-01 08:00:10 - veltrin - INFO - [HTTP] Request from 127.0.0.1: " +
                       std::string("POST /load, 31 prices loaded, record ") + std::to_string(n) +
                       "\n";
    log << line;
    written += line.size();
  }
}

void report(const char* what, double baseline, double ours, const char* unit, double target) {
  std::printf("  %-15s empty Qt window %7.3f %s, veltrin %7.3f %s, ratio %.2f", what, baseline,
              unit, ours, unit, ours / baseline);
  if (target > 0) std::printf(" (target at most %.1f)", target);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool start_up_only = argc > 1 && std::string(argv[1]) == "--start-up-only";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  fs::path scratch = fs::temp_directory_path() / ("window_bench-" + std::to_string(getpid()));
  fs::create_directories(scratch / "empty");
  fs::path small_log = program_folder(scratch / "small_log");
  fs::path large_log = program_folder(scratch / "large_log");
  write_large_log(large_log);
  {
    VirtualDisplay display;
    start_and_stop(display, EMPTY_WINDOW_PROGRAM, scratch / "empty");  // warm-up
    start_and_stop(display, VELTRIN_PROGRAM, small_log);
    std::vector<double> start_up[2], start_up_cpu[2], shutdown[2];
    for (int round = 0; round < kRounds; ++round) {
      int which = 0;
      for (auto [program, folder] : {std::pair{EMPTY_WINDOW_PROGRAM, scratch / "empty"},
                                     std::pair{VELTRIN_PROGRAM, small_log}}) {
        Round measured = start_and_stop(display, program, folder);
        start_up[which].push_back(measured.start_up);
        start_up_cpu[which].push_back(measured.start_up_cpu);
        shutdown[which++].push_back(measured.shutdown);
      }
    }
    std::printf("Window, median of %d rounds alternating with the baseline\n", kRounds);
    report("start-up:", median(start_up[0]), median(start_up[1]), "s", 1.3);
    report("its CPU:", median(start_up_cpu[0]), median(start_up_cpu[1]), "s", 0);
    report("shutdown:", median(shutdown[0]), median(shutdown[1]), "s", 0);
    if (start_up_only) {
      std::fflush(stdout);
      fs::remove_all(scratch);
      return 0;
    }

    std::printf("Idle CPU over %lld s, per cent of one core\n",
                static_cast<long long>(kIdleSpan.count()));
    std::printf("  empty Qt window     %6.2f %%\n",
                idle_cpu_percent(display, EMPTY_WINDOW_PROGRAM, scratch / "empty"));
    std::printf("  veltrin, small log  %6.2f %% (target under 1 %%)\n",
                idle_cpu_percent(display, VELTRIN_PROGRAM, small_log));
    std::printf("  veltrin, 5 MiB log  %6.2f %% (log of %ju bytes)\n",
                idle_cpu_percent(display, VELTRIN_PROGRAM, large_log),
                fs::file_size(large_log / "log" / "veltrin.log"));
  }
  fs::remove_all(scratch);
  return 0;
}
