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

// Said on the console, and in a box when someone can see and close it:
// without a display the box would wait for ever.
void report_startup_failure(const std::string& reason) {
  std::string message = "Failed to start GUI: " + reason;
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  if (veltrin::VeltrinApplication::shows_windows()) {
    QMessageBox::critical(nullptr, "Startup Error", QString::fromStdString(message));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!veltrin::VeltrinApplication::can_start()) {
    std::printf(
        "Failed to start GUI: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen to run "
        "without a window)\n");
    return EXIT_FAILURE;
  }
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
      report_startup_failure(error.what());
      status = EXIT_FAILURE;  // so a service manager or script sees the failed start
    }
  }
  // Background threads may still run a task: end the process without running
  // static destructors under their feet. Every log record is flushed already.
  std::fflush(nullptr);
  std::_Exit(status);
}
