// Starts the built program as its own process, as an operator or a service
// manager would.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_http.h"
#include "support/program_run.h"
#include "support/raw_sqlite.h"
#include "support/socket_calls.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

const std::string kWorkerStarted = "[QUEUE] Task queue worker started";

// The program running in the current working folder, its standard output
// and error read through a pipe. Killed on destruction if still running.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& arguments = {}) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::StartedProgram started = test::start_program(VELTRIN_PROGRAM, arguments);
    pid_ = started.pid;
    output_fd_ = started.output;
  }

  ~RunningProgram() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_fd_);
  }

  // Reads standard output until `done` holds (checked with the output so far),
  // the output ends or 20 seconds pass; whether `done` came to hold.
  bool wait_until(const std::function<bool(const std::string&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done(output_) && !output_ended_ && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{output_fd_, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = read(output_fd_, buffer, sizeof buffer);
      if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
      output_ended_ = n == 0;
    }
    return done(output_);
  }

  // Waits until the log file holds `part`.
  bool wait_for_log(const std::string& part) {
    return wait_until([&part](const std::string&) {
      return test::read_file("log/veltrin.log").find(part) != std::string::npos;
    });
  }

  // Sends `signal` and waits up to 20 seconds for the process to end (its
  // output ends when it does); its exit status, or absent when it did not
  // exit normally in time.
  std::optional<int> stop_with(int signal) {
    kill(pid_, signal);
    return wait_for_exit();
  }

  // Waits up to 20 seconds for the process to end by itself; its exit
  // status, or absent when it did not exit normally in time.
  std::optional<int> wait_for_exit() {
    wait_until([](const std::string&) { return false; });
    if (!output_ended_) return std::nullopt;
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = 0;
  int output_fd_ = -1;
  std::string output_;
  bool output_ended_ = false;
  bool exited_ = false;
};

TEST(StartupProcess, FailedStartSaysWhyAndEndsWithAFailureStatus) {
  test::TempWorkingFolder folder;
  const std::string malformed = "port = 25\n[settings]\n";
  test::write_file("settings.ini", malformed);
  RunningProgram program;
  ASSERT_TRUE(program.wait_until([](const std::string& output) {
    return output.find("Failed to start GUI: ") != std::string::npos;
  })) << program.output();
  EXPECT_NE(program.output().find("settings.ini"), std::string::npos)
      << "the message names the file";
  // Nobody could close a "Startup Error" box offscreen: the program ends at once.
  EXPECT_EQ(program.wait_for_exit(), 1);
  EXPECT_EQ(test::read_file("settings.ini"), malformed);
}

// No display, and no toolkit platform named, while it lives.
class NoDisplay {
 public:
  NoDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  ~NoDisplay() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(StartupProcess, WithoutADisplayTheProgramSaysSoAndEnds) {
  test::TempWorkingFolder folder;
  test::FinishedProgram finished = [] {
    NoDisplay no_display;
    return test::run_program(VELTRIN_PROGRAM, {});
  }();
  EXPECT_EQ(finished.exit_code, 1) << finished.output;
  EXPECT_NE(finished.output.find("Failed to start GUI: no display"), std::string::npos)
      << finished.output;
  EXPECT_FALSE(std::filesystem::exists("settings.ini")) << "nothing started";
}

TEST(StartupProcess, FirstStartCreatesSettingsAndLogInTheWorkingFolder) {
  test::TempWorkingFolder folder;
  RunningProgram program;
  ASSERT_TRUE(program.wait_for_log(kWorkerStarted));
  program.wait_until([](const std::string& output) { return !output.empty(); });
  EXPECT_NE(program.output().find("settings.ini configuration file not found. Creating a new one "
                                  "with default settings."),
            std::string::npos)
      << program.output();
  EXPECT_NE(test::read_file("settings.ini").find("[settings]"), std::string::npos);
}

TEST(StartupProcess, StopSignalsRunTheShutdownOfTheWindow) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    test::TempWorkingFolder folder;
    RunningProgram program;
    ASSERT_TRUE(program.wait_for_log(kWorkerStarted));
    EXPECT_EQ(program.stop_with(signal), 0);
    EXPECT_NE(test::read_file("log/veltrin.log").find("[QUEUE] Task queue worker stopped"),
              std::string::npos);
  }
}

TEST(StartupProcess, OneCopyPerWorkingFolderAndNoStaleLockAfterACrash) {
  test::TempWorkingFolder folder;
  RunningProgram first;
  ASSERT_TRUE(first.wait_for_log(kWorkerStarted));
  {
    RunningProgram second;
    const std::string refused =
        "Failed to start GUI: Veltrin is already running in this folder (pid " +
        std::to_string(first.pid()) + ")";
    EXPECT_TRUE(second.wait_until([&refused](const std::string& output) {
      return output.find(refused) != std::string::npos;
    })) << second.output();
    EXPECT_EQ(second.wait_for_exit(), 1) << "ends by itself, without a stop request";
  }
  EXPECT_FALSE(first.stop_with(SIGKILL)) << "killed, as by a crash";
  std::filesystem::remove("log/veltrin.log");
  RunningProgram third;
  EXPECT_TRUE(third.wait_for_log(kWorkerStarted)) << third.output();
}

TEST(StartupProcess, VersionIsTheBuildsOwnAndStartsNothing) {
  test::TempWorkingFolder folder;
  test::FinishedProgram finished = test::run_program(VELTRIN_PROGRAM, {"--version"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.output, "Veltrin " VELTRIN_VERSION "\n");
  EXPECT_TRUE(std::filesystem::is_empty(".")) << "no settings, log or journal made";

  finished = test::run_program(VELTRIN_PROGRAM, {"--no-such-option"});
  EXPECT_EQ(finished.exit_code, 2);
  EXPECT_NE(finished.output.find("Unknown option --no-such-option"), std::string::npos);
}

// The loader lists what it would load with the program, and runs nothing.
TEST(StartupProcess, LibrariesOfLaterWorkAreNotLoadedWithTheProgram) {
  test::TempWorkingFolder folder;
  setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
  test::FinishedProgram listed = test::run_program(VELTRIN_PROGRAM, {});
  unsetenv("LD_TRACE_LOADED_OBJECTS");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  ASSERT_NE(listed.output.find("libQt6Widgets.so"), std::string::npos) << listed.output;
  // HTTP and SMTP, the export's ZIP files and the sandbox's password hashing open them.
  for (const char* later : {"libcurl.so", "libzip.so", "libcrypto.so", "libssl.so", "libgnutls.so"})
    EXPECT_EQ(listed.output.find(later), std::string::npos) << later << " in\n" << listed.output;
  EXPECT_TRUE(std::filesystem::is_empty(".")) << "nothing ran";
}

std::string sandbox_settings(int port) {
  return "[settings]\noracleconnectstring = test/test@sandbox:pms.db\nserver_port = " +
         std::to_string(port) + "\nauto_start_server = 1\nenable_price_export_scheduling = 0\n";
}

// As systemd runs it: no display, stopped with SIGTERM.
TEST(StartupProcess, WithoutAWindowTheServiceLoadsPricesUntilAskedToStop) {
  test::TempWorkingFolder folder;
  int port = test::unused_port();
  test::write_file("settings.ini", sandbox_settings(port));
  std::optional<RunningProgram> program;
  {
    NoDisplay no_display;
    program.emplace(std::vector<std::string>{"--service"});
  }
  ASSERT_TRUE(program->wait_for_log("[VELTRIN] Running without a window")) << program->output();
  test::HttpAnswer answer = test::http_post(
      port, "/load",
      R"({"prices": [{"date": "2026-03-01", "category": "DBL", "ratecode": "BAR", "price": 120, "guests": 2}]})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string number = answer.headers["x-veltrin-document"];
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(program->stop_with(SIGTERM), 0) << program->output();

  const std::string log = test::read_file("log/veltrin.log");
  EXPECT_NE(log.find("[QUEUE] Task queue worker stopped"), std::string::npos) << log;
  test::RawSqlite journal("journal.db", test::RawSqlite::Mode::ReadOnly);
  EXPECT_EQ(journal.scalar_text("SELECT outcome FROM documents WHERE number = " + number),
            "committed");
  test::RawSqlite sandbox("pms.db", test::RawSqlite::Mode::ReadOnly);
  EXPECT_EQ(sandbox.scalar_text("SELECT price FROM pms_rates WHERE guests = 2"), "120.0");
}

// Holds a TCP port on every address, as another program would.
class TakenPort {
 public:
  explicit TakenPort(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    int yes = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, 1) != 0)
      throw std::runtime_error("cannot hold port " + std::to_string(port));
  }
  ~TakenPort() { close(socket_); }

 private:
  int socket_;
};

// The service manager sees a failed start by the exit status; the hotel reads why.
TEST(StartupProcess, AServiceThatCannotStartEndsWithItsReason) {
  struct Case {
    const char* name;
    bool take_port;
    std::string settings;  // empty: the sandbox settings on the test's port
    std::string reason;
  };
  const Case cases[] = {
      {"port taken", true, "", "is in use by another program"},
      {"malformed settings", false, "port = 25\n[settings]\n", "settings.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkingFolder folder;
    int port = test::unused_port();
    test::write_file("settings.ini", c.settings.empty() ? sandbox_settings(port) : c.settings);
    std::optional<TakenPort> taken;
    if (c.take_port) taken.emplace(port);
    test::FinishedProgram finished = [] {
      NoDisplay no_display;
      return test::run_program(VELTRIN_PROGRAM, {"--service"});
    }();
    EXPECT_EQ(finished.exit_code, 1);
    const std::string said = "Veltrin could not start without a window: ";
    EXPECT_NE(finished.output.find(said), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find(c.reason), std::string::npos) << finished.output;
    if (std::filesystem::exists("log/veltrin.log")) {
      EXPECT_NE(test::read_file("log/veltrin.log").find(said), std::string::npos);
    }
  }
}

// A price document of `entries` rows with keys of its own.
std::string price_document(int number, int entries) {
  nlohmann::json prices = nlohmann::json::array();
  for (int e = 0; e < entries; ++e) {
    prices.push_back({{"date", "2026-03-01"},
                      {"category", "D" + std::to_string(number)},
                      {"ratecode", "R" + std::to_string(e)},
                      {"price", 100 + e},
                      {"guests", 2}});
  }
  return nlohmann::json{{"prices", prices}}.dump();
}

// Stopped in the middle of a burst, the program first loads what it answered
// 200 for (the database being well): every number it told leads to its
// document, committed, and the sandbox holds every row.
TEST(StartupProcess, AStopLoadsEveryDocumentAcceptedBeforeIt) {
  test::TempWorkingFolder folder;
  int port = test::unused_port();
  test::write_file("settings.ini", sandbox_settings(port));
  RunningProgram program;
  ASSERT_TRUE(program.wait_for_log("Server listening on port")) << program.output();
  constexpr int kDocuments = 40;
  constexpr int kEntries = 5000;
  std::atomic<int> answered{0};
  std::vector<std::future<test::HttpAnswer>> posts;
  for (int number = 0; number < kDocuments; ++number) {
    posts.push_back(std::async(std::launch::async, [port, number, &answered] {
      try {
        test::HttpAnswer answer = test::http_post(port, "/load", price_document(number, kEntries));
        ++answered;
        return answer;
      } catch (const std::exception&) {
        return test::HttpAnswer{};  // refused: the program had stopped listening
      }
    }));
  }
  // Mid-burst: three quarters answered, while most of them still wait to load.
  auto patience = std::chrono::steady_clock::now() + 20s;
  while (answered < kDocuments * 3 / 4 && std::chrono::steady_clock::now() < patience)
    std::this_thread::sleep_for(1ms);
  auto stop_began = std::chrono::steady_clock::now();
  kill(program.pid(), SIGTERM);
  std::vector<std::string> told;
  for (auto& post : posts) {
    test::HttpAnswer answer = post.get();
    if (answer.status == 200) told.push_back(answer.headers["x-veltrin-document"]);
  }
  EXPECT_EQ(program.wait_for_exit(), 0);
  std::cout << "stopped in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_began).count()
            << " s, " << told.size() << " of " << kDocuments << " documents of " << kEntries
            << " entries accepted\n";
  ASSERT_GE(told.size(), static_cast<std::size_t>(kDocuments * 3 / 4));

  test::RawSqlite sandbox("pms.db", test::RawSqlite::Mode::ReadOnly);
  EXPECT_EQ(sandbox.scalar_text("SELECT count(*) FROM pms_rates"),
            std::to_string(told.size() * kEntries))
      << "every document answered 200 is loaded, and no other";
  test::RawSqlite journal("journal.db", test::RawSqlite::Mode::ReadOnly);
  for (const std::string& number : told) {
    ASSERT_FALSE(number.empty()) << "a 200 without its number";
    EXPECT_EQ(journal.scalar_text("SELECT outcome FROM documents WHERE number = " + number),
              "committed")
        << number;
  }
}

}  // namespace
}  // namespace veltrin
