#pragma once

// Programs of this build started as their own process, as an operator would.

#include <string>
#include <vector>

namespace veltrin::test {

// A started program whose standard output and error go into one pipe.
struct StartedProgram {
#ifdef _WIN32
  void* process = nullptr;  // its process handle
  void* output = nullptr;   // the pipe's read end
#else
  int pid = 0;
  int output = -1;  // the pipe's read end
#endif
};

#ifdef _WIN32
// `utf8` as Windows' wide text.
std::wstring wide_text(const std::string& utf8);
// One word of a command line, quoted the way the C runtime (and Wine, for a
// Linux program's argv) splits one.
std::wstring command_line_word(const std::wstring& word);
#endif

// Starts `program` with `arguments` in this process's working folder and
// environment. Throws std::runtime_error when it cannot be started.
StartedProgram start_program(const std::string& program,
                             const std::vector<std::string>& arguments = {});

// Appends to `output` what the program wrote within `timeout_ms` (returning
// as soon as something came); false once its output has ended.
bool read_output(const StartedProgram& program, std::string& output, int timeout_ms);

// Waits for the program's end; its exit code, -1 when a signal ended it.
int wait_for_exit(StartedProgram& program);

// Ends the program at once, if it still runs, and releases its handles.
void kill_program(StartedProgram& program);

struct FinishedProgram {
  int exit_code;       // -1 when a signal ended it
  std::string output;  // standard output and error as they came
};

// Whether this Windows program runs under Wine rather than Windows itself.
bool running_under_wine();

// Asks this process to stop as Ctrl-C in its console would: SIGINT, or a
// console Ctrl-C event on Windows (in a console made for it when the process
// has none). False, with `why` set, when it could not be sent.
bool send_ctrl_c_to_self(std::string& why);

// Starts `program` and waits for its end, reading all it writes.
FinishedProgram run_program(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace veltrin::test
