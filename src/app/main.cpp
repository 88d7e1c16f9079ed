#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/veltrin_application.h"
#include "app/veltrin_gui.h"

namespace {

void report_startup_failure(const std::exception& error) {
  std::string message = std::string("Failed to start GUI: ") + error.what();
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  QMessageBox::critical(nullptr, "Startup Error", QString::fromStdString(message));
}

}  // namespace

int main(int argc, char** argv) {
  {
    veltrin::VeltrinApplication application(argc, argv);
    try {
      veltrin::VeltrinGUI window;
      try {
        window.run();
      } catch (const std::exception& error) {
        std::printf("GUI error: %s\n", error.what());
      }
    } catch (const std::exception& error) {
      report_startup_failure(error);
    }
  }
  // Background threads may still run a task: end the process without running
  // static destructors under their feet. Every log record is flushed already.
  std::fflush(nullptr);
  std::_Exit(0);
}
