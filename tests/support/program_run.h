#pragma once

// Programs of this build started as their own process, as an operator would.

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrin::test {

// A started program whose standard output and error go into one pipe.
struct StartedProgram {
  pid_t pid;
  int output;  // the pipe's read end; the caller reads and closes it
};

// Starts `program` with `arguments` in this process's working folder and
// environment. Throws std::runtime_error when it cannot be started.
StartedProgram start_program(const std::string& program,
                             const std::vector<std::string>& arguments = {});

struct FinishedProgram {
  int exit_code;       // -1 when a signal ended it
  std::string output;  // standard output and error as they came
};

// Starts `program` and waits for its end, reading all it writes.
FinishedProgram run_program(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace veltrin::test
