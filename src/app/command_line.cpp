/*
 * Collects flags from the words after the program name; of several unknown "--" words the last one
 * is reported, and words without two leading dashes are skipped silently.
 */
#include "app/command_line.h"

#include <string_view>

namespace veltrin {

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine options;
  for (int index = 1; index < argc; ++index) {
    std::string_view word = argv[index];
    if (word == "--version") {
      options.version = true;
    } else if (word == "--service") {
      options.service = true;
    } else if (word.starts_with("--")) {
      options.error = "Unknown option " + std::string(word) + " (known: --service, --version)";
    }
  }
  return options;
}

}  // namespace veltrin
