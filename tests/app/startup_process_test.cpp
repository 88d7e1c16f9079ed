// Starts the built program as its own process, as an operator would.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/program_run.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

// Runs the program until `done` holds for what it wrote so far, or 20
// seconds pass; kills it then and returns the output.
std::string output_until(const std::function<bool(const std::string&)>& done) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  test::StartedProgram program = test::start_program(VELTRIN_PROGRAM);

  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done(output) && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{program.output, POLLIN, 0};
    if (poll(&readable, 1, 200) <= 0) continue;
    char buffer[512];
    ssize_t n = read(program.output, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  kill(program.pid, SIGKILL);
  waitpid(program.pid, nullptr, 0);
  close(program.output);
  return output;
}

TEST(StartupProcess, MalformedSettingsPrintTheStartupFailureAndKeepTheFile) {
  test::TempWorkingFolder folder;
  const std::string malformed = "port = 25\n[settings]\n";
  test::write_file("settings.ini", malformed);
  std::string output = output_until([](const std::string& output) {
    return output.find("Failed to start GUI: ") != std::string::npos;
  });
  EXPECT_NE(output.find("Failed to start GUI: "), std::string::npos) << output;
  EXPECT_NE(output.find("settings.ini"), std::string::npos) << "the message names the file";
  EXPECT_EQ(test::read_file("settings.ini"), malformed);
}

TEST(StartupProcess, FirstStartCreatesSettingsAndLogInTheWorkingFolder) {
  test::TempWorkingFolder folder;
  const std::string started = "[QUEUE] Task queue worker started";
  std::string output = output_until([&started](const std::string&) {
    return test::read_file("log/veltrin.log").find(started) != std::string::npos;
  });
  EXPECT_NE(
      output.find("settings.ini configuration file not found. Creating a new one with default "
                  "settings."),
      std::string::npos)
      << output;
  EXPECT_NE(test::read_file("log/veltrin.log").find(started), std::string::npos);
  EXPECT_NE(test::read_file("settings.ini").find("[settings]"), std::string::npos);
}

}  // namespace
}  // namespace veltrin
