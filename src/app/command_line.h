#pragma once

// The program's own options; the toolkit's options pass through untouched.

#include <string>

namespace veltrin {

struct CommandLine {
  bool version = false;  // --version: print the version and end
  bool service = false;  // --service: run the work without a window
  std::string error;     // an option the program does not know, said as a sentence
};

CommandLine parse_command_line(int argc, char** argv);

}  // namespace veltrin
