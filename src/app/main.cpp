#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/service_handover.h"
#include "app/service_main.h"
#include "app/ui_text.h"
#include "app/veltrin_application.h"
#include "app/veltrin_gui.h"
#include "app/version.h"
#include "features/process_services.h"
#include "util/install_location.h"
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

// An installed copy works in the folder its installer made, whoever starts
// it and from wherever; every other copy keeps the current folder.
bool enter_installed_working_folder() {
  std::optional<std::filesystem::path> folder =
      veltrin::install_location::installed_working_folder();
  if (!folder) return true;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (!error) std::filesystem::current_path(*folder, error);
  if (!error) {
    // Without administrator rights this fails, and so will the work: said here first.
    veltrin::Result<void> kept = veltrin::install_location::keep_to_administrators(*folder);
    if (!kept) std::printf("%s\n", kept.reason().c_str());
    return true;
  }
  std::printf("Cannot use the working folder %s: %s\n", folder->string().c_str(),
              error.message().c_str());
  return false;
}

QString native_text(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

// The box for a user who may not stop the service that does the work.
void show_service_running(const veltrin::ServiceHandover& handover, const std::string& reason) {
  std::filesystem::path folder = std::filesystem::current_path();
  QString since = handover.running_since() ? veltrin::time_text(*handover.running_since()) : "?";
  QString text = veltrin::ui_text("service_running_since") + " " + since + ".\n" +
                 veltrin::ui_text("service_running_not_stopped") + ": " +
                 QString::fromStdString(reason) + "\n\n" + veltrin::ui_text("service_running_log") +
                 ": " + native_text(folder / "log" / "veltrin.log") + "\n" +
                 veltrin::ui_text("service_running_journal") + ": " +
                 native_text(folder / "journal.db");
  std::printf("%s\n", text.toStdString().c_str());
  if (veltrin::VeltrinApplication::shows_windows())
    QMessageBox::information(nullptr, veltrin::ui_text("service_running_title"), text);
}

// The window, taking the work over from the service while it is open.
int run_window(int argc, char** argv) {
  int status = EXIT_SUCCESS;
  veltrin::VeltrinApplication application(argc, argv);
  veltrin::ServiceHandover handover;
  veltrin::Result<void> taken = handover.take_over("veltrin.lock");
  if (!taken) {
    show_service_running(handover, taken.reason());
    return EXIT_FAILURE;
  }
  try {
    watch_stop_requests();
    // The window shows before the services start: a visible window sooner.
    veltrin::VeltrinGUI window(veltrin::process_wide_services(),
                               std::make_unique<veltrin::MessageBoxDialogs>(),
                               veltrin::StartUp::after_first_paint);
    window.set_after_services_stopped([&handover] { handover.give_back(); });
    running_window = &window;
    try {
      window.show_and_finish_start_up();
    } catch (const std::exception&) {
      running_window = nullptr;
      throw;  // a start-up failure, reported as one
    }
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
  handover.give_back();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  veltrin::CommandLine options = veltrin::parse_command_line(argc, argv);
  if (!options.error.empty()) {
    std::printf("%s\n", options.error.c_str());
    return 2;
  }
  if (options.version) {
    std::printf("Veltrin %s\n", veltrin::kVersion);
    return EXIT_SUCCESS;
  }
  if (!enter_installed_working_folder()) return EXIT_FAILURE;
  if (options.service) {
    int status = veltrin::run_without_window();
    std::fflush(nullptr);
    std::_Exit(status);  // as below: background threads may still run
  }
  if (!veltrin::VeltrinApplication::can_start()) {
    std::printf(
        "Failed to start GUI: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen to run "
        "without a window)\n");
    return EXIT_FAILURE;
  }
  int status = run_window(argc, argv);
  // Background threads may still run a task: end the process without running
  // static destructors under their feet. Every log record is flushed already.
  std::fflush(nullptr);
  std::_Exit(status);
}
