#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/veltrin_application.h"
#include "app/veltrin_gui.h"
#include "features/process_services.h"
#include "util/stop_requests.h"

namespace {

// The window that stop requests close; used on the main thread only.
veltrin::VeltrinGUI* running_window = nullptr;

// Ctrl-C and a service manager's stop run the same shutdown as the close
// button; while the "Startup Error" dialog shows, they close it.
void on_stop_request() {
  if (running_window != nullptr) {
    running_window->_on_closing();
  } else if (QWidget* dialog = QApplication::activeModalWidget()) {
    dialog->close();
  }
}

void watch_stop_requests() {
  veltrin::stop_requests::watch(
      [] { QMetaObject::invokeMethod(qApp, on_stop_request, Qt::QueuedConnection); });
}

void report_startup_failure(const std::exception& error) {
  std::string message = std::string("Failed to start GUI: ") + error.what();
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  QMessageBox::critical(nullptr, "Startup Error", QString::fromStdString(message));
}

}  // namespace

int main(int argc, char** argv) {
  int status = EXIT_SUCCESS;
  {
    veltrin::VeltrinApplication application(argc, argv);
    try {
      watch_stop_requests();
      veltrin::VeltrinGUI window(veltrin::process_wide_services());
      running_window = &window;
      try {
        window.run();
      } catch (const std::exception& error) {
        std::printf("GUI error: %s\n", error.what());
      }
      running_window = nullptr;
    } catch (const std::exception& error) {
      report_startup_failure(error);
      status = EXIT_FAILURE;  // so a service manager or script sees the failed start
    }
  }
  // Background threads may still run a task: end the process without running
  // static destructors under their feet. Every log record is flushed already.
  std::fflush(nullptr);
  std::_Exit(status);
}
