#pragma once

// What every window test shares: the application object, a task that waits for
// the test, boxes answered by the test, and a fixture whose windows run over
// services of their own in a working folder of their own.

#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "app/veltrin_gui.h"
#include "features/veltrin_logic.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace veltrin {

using namespace std::chrono_literals;

// Records every box and answers questions and file choosers from the queues
// the test fills (no answer queued: "no" and cancel).
class RecordingDialogs : public Dialogs {
 public:
  struct Box {
    std::string kind;  // "error", "information", "warning", "question"
    QString title;
    QString text;
  };

  void error(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"error", title, text});
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"information", title, text});
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"warning", title, text});
  }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"question", title, text});
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString open_file_name(QWidget*, const QString& title, const QString& folder,
                         const QString& filter) override {
    return choose(title, folder, filter);
  }
  QString save_file_name(QWidget*, const QString& title, const QString& folder,
                         const QString& filter, const QString& default_suffix) override {
    saved_suffix = default_suffix;
    return choose(title, folder, filter);
  }

  std::vector<Box> boxes;
  std::deque<bool> answers;
  std::deque<QString> file_names;
  // What the last file chooser was opened with.
  QString chooser_title, chooser_folder, chooser_filter, saved_suffix;

 private:
  QString choose(const QString& title, const QString& folder, const QString& filter) {
    chooser_title = title;
    chooser_folder = folder;
    chooser_filter = filter;
    if (file_names.empty()) return {};
    QString name = file_names.front();
    file_names.pop_front();
    return name;
  }
};

// Offscreen unless the caller chose a platform, so a test program run on its
// own needs no display.
inline void offscreen_unless_chosen() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline QApplication& application() {
  offscreen_unless_chosen();
  static int argc = 1;
  static char name[] = "veltrin_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A task that tells when it runs and waits for the test's gate.
class BlockingTask : public Task {
 public:
  explicit BlockingTask(std::shared_future<void> gate) : Task("Blocking"), gate_(std::move(gate)) {}
  Result<void> execute() override {
    started_.set_value();
    gate_.wait();
    return {};
  }
  bool started_within(std::chrono::seconds bound) {
    return started_future_.wait_for(bound) == std::future_status::ready;
  }

 private:
  std::shared_future<void> gate_;
  std::promise<void> started_;
  std::future<void> started_future_ = started_.get_future();
};

// Each test runs in a working folder of its own with services of its own: its
// settings store, a log in its folder and a queue with a short stop wait.
class WindowTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kStopWait = 200ms;

  void SetUp() override { application(); }

  // The window over this test's services, its boxes answered by `dialogs`.
  std::unique_ptr<VeltrinGUI> make_window() { return make_window(own_services()); }

  // The window over `sources`, its boxes answered by `dialogs`.
  std::unique_ptr<VeltrinGUI> make_window(ServiceSources sources) {
    auto recording = std::make_unique<RecordingDialogs>();
    dialogs = recording.get();
    return std::make_unique<VeltrinGUI>(std::move(sources), std::move(recording));
  }

  ServiceSources own_services() {
    return {.settings =
                [this] {
                  if (!config_) config_ = std::make_shared<Config>();
                  return config_;
                },
            .task_queue = [this]() -> TaskQueue& {
              if (!queue_)
                queue_ = std::make_unique<TaskQueue>(manager().get_queue_logger(), kStopWait);
              return *queue_;
            },
            .logger_manager = [this]() -> LoggerManager& { return manager(); },
            .scheduler = {},
            .http_server = [this]() -> VeltrinHTTPServer& {
              // A free port, so that auto-start never meets another program's.
              if (!server_) {
                HttpServerParts parts;
                parts.loading = price_loading();
                parts.config = config_;
                parts.logger = manager().get_http_logger();
                server_ = std::make_unique<VeltrinHTTPServer>(0, 5, parts);
              }
              return *server_;
            },
            .ip_manager = [this]() -> IPManager& {
              if (!ip_manager_)
                ip_manager_ = std::make_unique<IPManager>("ip_access.json", config_,
                                                          manager().get_logger("IPMANAGER"));
              return *ip_manager_;
            },
            .journal = [this]() -> RunJournal& {
              if (!journal_)
                journal_ =
                    std::make_unique<RunJournal>("journal.db", manager().get_logger("VELTRIN"));
              return *journal_;
            },
            .finish_alerts = {}};
  }

  // This test's services with an hourly scheduler of their own, which reads
  // and rereads scheduler.ini in the working folder. It makes no export tasks:
  // fix the clock away from minute 0 of a listed hour.
  ServiceSources own_services_with_scheduler() {
    ServiceSources sources = own_services();
    sources.scheduler = [this]() -> Scheduler& {
      if (!scheduler_) {
        SchedulerParts parts;
        parts.settings = std::make_shared<Config>("scheduler.ini");
        parts.logger = manager().get_scheduler_logger();
        scheduler_ = std::make_unique<Scheduler>(*queue_, std::move(parts));
      }
      return *scheduler_;
    };
    return sources;
  }

  // Ends `window` and the services it ran over, as a program that exits;
  // the next make_window() starts afresh over the same working folder.
  void restart_after(std::unique_ptr<VeltrinGUI>& window) {
    window->_on_closing();
    window.reset();
    scheduler_.reset();
    server_.reset();
    ip_manager_.reset();
    queue_.reset();
    journal_.reset();
    config_.reset();
  }

  LoggerManager& manager() {
    if (!manager_)
      manager_ = std::make_unique<LoggerManager>("log", std::make_shared<UnifiedLogger>());
    return *manager_;
  }

  // The boxes of the last window made by make_window().
  RecordingDialogs* dialogs = nullptr;
  test::LogFile log_file{"log/veltrin.log"};
  test::TempWorkingFolder folder;
  std::shared_ptr<Config> config_;
  std::unique_ptr<LoggerManager> manager_;
  // Before the queue and the server that report to it, so it outlives them.
  std::unique_ptr<RunJournal> journal_;
  std::unique_ptr<TaskQueue> queue_;
  std::unique_ptr<IPManager> ip_manager_;
  std::unique_ptr<VeltrinHTTPServer> server_;
  // Made after the queue it feeds, so it goes first.
  std::unique_ptr<Scheduler> scheduler_;
};

}  // namespace veltrin
