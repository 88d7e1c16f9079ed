/*
 * Builds the main window in two stages, then keeps it current from a one-second timer until a
 * single shutdown stops the services. The constructor makes the services, the menu, the first tab
 * and the status bar; the remaining steps follow at once or after the first paint. Run records
 * pass from the services' listener into outcomes_, and each refresh tick hands them on to the tabs
 * and to the two maps behind the status line. Order matters: the journal is read before the
 * services start, and refreshing begins only once every tab exists.
 */
#include "app/veltrin_gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>
#include <set>
#include <vector>

#include "app/compact_tab_style.h"
#include "app/tooltip.h"
#include "app/ui_text.h"
#include "util/clock.h"
#include "util/value_notation.h"

namespace veltrin {

namespace {

// The tab names of the Help menu, in the notebook's order.
constexpr const char* kTabNames[] = {
    "veltrin",       "export_mailer", "price_export", "database_schema",
    "ip_management", "settings",      "logs"};

QMenu* add_menu(QMenuBar* bar, std::string_view caption_key, const char* name) {
  QMenu* menu = bar->addMenu(ui_text(caption_key));
  menu->setObjectName(name);
  menu->setTearOffEnabled(false);
  return menu;
}

// The length of the activity list, and also the limit for each of the two sources it is merged
// from.
constexpr std::size_t kDocumentsShown = 10;

QString state_word(bool running) { return running ? "Running" : "Stopped"; }

QString inline_text(const nlohmann::ordered_json& value) {
  return QString::fromStdString(to_inline_notation(value));
}

}  // namespace

VeltrinGUI::VeltrinGUI(ServiceSources sources, std::unique_ptr<Dialogs> dialogs, StartUp start_up)
    : services_(std::move(sources)), dialogs_(std::move(dialogs)) {
  setWindowTitle(ui_text("title"));
  resize(800, 600);
  setMinimumSize(700, 500);

  services_.create();
  outcomes_ = TaskOutcomes::listen_to(services_.task_queue(), services_.scheduler());
  // The listener holds its own shared reference to the outcomes and no pointer to the window, so
  // what it writes to lives as long as the listener does.
  services_.add_run_update_listener(
      [outcomes = outcomes_](const TaskRunRecord& run) { outcomes->add(run); });
  services_.reload_settings();
  // Must be set before the layout is built: VeltrinTab's constructor reads config(), which
  // dereferences this pointer.
  config_ = services_.settings();

  _setup_menu();
  _setup_main_layout();
  _setup_status_bar();
  if (start_up == StartUp::at_once) _finish_start_up();
}

// Reading the journal, building six tabs and starting the services took most
// of the start-up before the window showed anything.
void VeltrinGUI::_finish_start_up() {
  // Set before the steps run, so that a step that throws is not repeated by a later
  // show_and_finish_start_up().
  start_up_finished_ = true;
  // The tabs come first because both the restored outcomes and the first refresh call into them
  // through pointers that are null until now.
  _setup_other_tabs();
  _set_app_icon();
  _restore_outcomes();
  _start_background_threads();
  _auto_start_server_if_enabled();
  refresh_timer_ = new QTimer(this);
  refresh_timer_->setObjectName("refreshTimer");
  // Single shot: each refresh arms the next one when its work is done, so slow refreshes cannot
  // pile up.
  refresh_timer_->setSingleShot(true);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { _schedule_gui_updates(); });
  _schedule_gui_updates();
}

void VeltrinGUI::show_and_finish_start_up() {
  show();
  if (start_up_finished_) return;
  _wait_for_first_paint();
  // The wait runs an event loop, so the user may have closed the window in the meantime; the
  // services are then stopped already and must not be started again.
  if (!is_closing_) _finish_start_up();
}

namespace {

// Ends `loop` once a paint of `window` (or of a widget in it) is done.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget& window, QEventLoop& loop) : window_(window), loop_(loop) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter sits on the whole application and sees events of objects that are no widgets, so
    // the type is tested before the cast.
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == &window_) {
      // Queued: the paint reaches the screen when the handling of this event ends.
      QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }
    // The filter only watches; returning true would swallow the paint it is waiting for.
    return false;
  }

 private:
  QWidget& window_;
  QEventLoop& loop_;
};

}  // namespace

void VeltrinGUI::_wait_for_first_paint() {
  QEventLoop loop;
  FirstPaint first_paint(*this, loop);
  qApp->installEventFilter(&first_paint);
  // The loop is the timer's context object, so a timeout still pending when the paint came first
  // is dropped with the loop.
  QTimer::singleShot(kFirstPaintWait, &loop, &QEventLoop::quit);
  loop.exec();
  qApp->removeEventFilter(&first_paint);
}

void VeltrinGUI::run() {
  if (!isVisible()) show_and_finish_start_up();
  // A shutdown during the first-paint wait has already called quit(), which would not end an event
  // loop started afterwards.
  if (is_closing_) return;
  QApplication::exec();
}

// The first candidate that exists decides; a file that is no image leaves the
// toolkit's default icon, without a word.
void VeltrinGUI::_set_app_icon() {
  // The working folder's icon is tried before the one beside the program.
  const QString candidates[] = {"logo.ico", QApplication::applicationDirPath() + "/logo.ico"};
  for (const QString& candidate : candidates) {
    if (!QFileInfo::exists(candidate)) continue;
    QIcon icon(candidate);
    if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);
    return;
  }
}

void VeltrinGUI::_setup_menu() {
  QMenu* file_menu = add_menu(menuBar(), "menu_file", "fileMenu");
  QAction* exit_action = file_menu->addAction(ui_text("menu_exit"));
  exit_action->setObjectName("exitAction");
  connect(exit_action, &QAction::triggered, this, [this] { _on_closing(); });

  QMenu* help_menu = add_menu(menuBar(), "menu_help", "helpMenu");
  QAction* about_action = help_menu->addAction(ui_text("menu_about"));
  about_action->setObjectName("aboutAction");
  connect(about_action, &QAction::triggered, this, [this] { _show_about(); });
  help_menu->addSeparator();
  // Each name becomes a std::string so that the lambda can keep its own copy. It also forms the
  // keys: "logs" gives the caption "tab_logs" here and the text "help_logs" in _show_help().
  for (const std::string tab_name : kTabNames) {
    QAction* help_action = help_menu->addAction(ui_text("tab_" + tab_name));
    connect(help_action, &QAction::triggered, this, [this, tab_name] { _show_help(tab_name); });
  }
}

void VeltrinGUI::_setup_main_layout() {
  notebook_ = new QTabWidget(this);
  notebook_->setObjectName("notebookTabWidget");
  auto* tab_style = new CompactTabStyle;
  // setStyle() does not take ownership, so the notebook is made the parent that deletes the style.
  tab_style->setParent(notebook_);
  notebook_->tabBar()->setStyle(tab_style);
  veltrin_tab_ = new VeltrinTab(*this, notebook_);
  notebook_->addTab(veltrin_tab_, ui_text("tab_veltrin"));
  // Until _setup_other_tabs() the others are empty pages under their captions.
  for (std::size_t i = 1; i < std::size(kTabNames); ++i)
    notebook_->addTab(new QWidget, ui_text(std::string("tab_") + kTabNames[i]));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->addWidget(notebook_);
  setCentralWidget(central);
}

void VeltrinGUI::_setup_other_tabs() {
  // Swaps the empty page at `position` for the real tab. The caption is read before the removal
  // discards it, the same index keeps the later positions valid, and the page is deleted by hand
  // because removeTab() only detaches it.
  auto put = [this](int position, QWidget* tab) {
    QWidget* empty = notebook_->widget(position);
    QString caption = notebook_->tabText(position);
    notebook_->removeTab(position);
    notebook_->insertTab(position, tab, caption);
    delete empty;
  };
  put(1, export_mailer_tab_ = new ExportMailerTab(*this, notebook_));
  put(2, price_export_tab_ = new PriceExportTab(*this, notebook_));
  put(3, database_schema_tab_ = new DatabaseSchemaTab(*this, notebook_));
  put(4, ip_management_tab_ = new IpManagementTab(*this, notebook_));
  put(5, settings_tab_ = new SettingsTab(*this, notebook_));
  put(6, logs_tab_ = new LogsTab(*this, notebook_));
}

void VeltrinGUI::_setup_status_bar() {
  status_label_ = new QLabel(ui_text("status_ready"));
  status_label_->setObjectName("statusLabel");
  status_label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  time_label_ = new QLabel;
  time_label_->setObjectName("timeLabel");
  time_label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* bar = new QWidget;
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(4);
  layout->addWidget(status_label_, 1);
  layout->addWidget(time_label_);
  statusBar()->addWidget(bar, 1);
}

void VeltrinGUI::_start_background_threads() { services_.start(); }

// The pane's lines are replaced by the first refresh; the server's own log
// lines are the lasting record.
void VeltrinGUI::_auto_start_server_if_enabled() {
  // The check box decides, not a fresh look at the settings, so a click made during the
  // first-paint wait counts.
  if (!auto_start_server()) return;
  QString pane = "Auto-starting server as configured...\n";
  try {
    Result<void> started = services_.start_server();
    pane += started ? QString("Server auto-started successfully")
                    : "Failed to auto-start server: " + QString::fromStdString(started.reason());
  } catch (const std::exception& error) {
    // The error goes into the pane and no further, so a server that cannot start does not end the
    // window's start-up.
    pane += QString("Error during server auto-start: ") + error.what();
  }
  veltrin_tab_->show_status(pane);
}

void VeltrinGUI::_schedule_gui_updates() {
  if (is_closing_) return;
  // Outcomes go first: they update the failed and waiting kinds that _update_status() puts into
  // the status line in this same tick.
  _show_outcomes();
  _update_status();
  _update_time();
  logs_tab_->_refresh_logs_if_enabled();
  export_mailer_tab_->update_progress();
  price_export_tab_->update_progress();
  database_schema_tab_->update_progress();
  // Armed last, so the second is counted from the end of this tick's work.
  refresh_timer_->start(1000);
}

void VeltrinGUI::_update_status() {
  try {
    const nlohmann::ordered_json queue = services_.task_queue().get_status();
    Scheduler* scheduler = services_.scheduler();
    const nlohmann::ordered_json schedule =
        scheduler != nullptr ? scheduler->get_status() : nlohmann::ordered_json();
    // Without a scheduler `schedule` is a JSON null, on which at() would throw, so is_object() has
    // to be tested first.
    const bool scheduler_running = schedule.is_object() && schedule.at("running") == true;
    const bool server_running = services_.http_server().is_running();

    // Both texts are put together before a widget is touched, so an exception from a status call
    // or a missing key leaves the old display whole.
    const QString line = QString("Queue: %1 tasks | Scheduler: %2 | Server: %3")
                             .arg(queue.at("queue_length").get<long long>())
                             .arg(state_word(scheduler_running), state_word(server_running));
    const QString pane = "Server Status: " + state_word(server_running) + "\n\nQueue Status:\n" +
                         inline_text(queue) + "\n\nScheduler Status:\n" + inline_text(schedule);
    status_label_->setText(line + failures_text());
    veltrin_tab_->show_status(pane);
    veltrin_tab_->show_server_state(server_running, services_.http_server().port());
  } catch (const std::exception& error) {
    _show_error(error_text("error_updating_status", error));
  }
}

void VeltrinGUI::_restore_outcomes() {
  RunJournal* journal = services_.journal();
  if (journal == nullptr) return;
  const std::vector<TaskRunRecord> runs = journal->stored_last_task_runs();
  // Oldest first: a kind's last run is the one no later record of its kind follows.
  std::set<std::string> seen_later;
  std::vector<bool> last_of_kind(runs.size());
  // Walks from the newest run to the oldest; insert() reports true only for the first sight of a
  // kind. Runs of PriceExport, ExportMailer, PriceExport get the flags false, true, true. Testing
  // before decrementing lets the unsigned index reach 0 without wrapping.
  for (std::size_t i = runs.size(); i-- > 0;)
    last_of_kind[i] = seen_later.insert(runs[i].kind).second;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Every run is replayed, not just the last of its kind, because a waiting run does not clear
    // an earlier failure.
    note_standing(runs[i]);
    if (last_of_kind[i]) show_in_tab(runs[i], clock::from_unix_seconds(runs[i].ended_at));
  }
}

void VeltrinGUI::_show_outcomes() {
  for (const TaskRunRecord& run : outcomes_->take()) {
    // A live outcome is stamped with the time of this tick, a restored one with its stored end
    // time.
    show_in_tab(run, clock::now());
    note_standing(run);
  }
  // Each source is asked for the full ten, since the newest ten may all come from one of them.
  // Without a journal the list stays as it is.
  if (RunJournal* journal = services_.journal())
    veltrin_tab_->show_activity(newest_rows(
        document_rows(journal->stored_documents(kDocumentsShown)),
        refused_rows(journal->stored_refused_requests(kDocumentsShown)), kDocumentsShown));
}

void VeltrinGUI::show_in_tab(const TaskRunRecord& run, clock::TimePoint noted_at) {
  if (run.kind == "ExportMailer") export_mailer_tab_->show_outcome(run, noted_at);
  if (run.kind == "PriceExport") price_export_tab_->show_outcome(run, noted_at);
  if (run.kind == "DatabaseInitialization") database_schema_tab_->show_outcome(run, noted_at);
}

// Only a success clears a failure, while any outcome other than waiting clears the waiting mark,
// so a kind can stand in both maps. Failed at 100 and then waiting at 200 leaves failing_ at 100
// and waiting_ at 200; a success after that empties both.
void VeltrinGUI::note_standing(const TaskRunRecord& run) {
  if (run.outcome == kRunFailed || run.outcome == kRunMissed) failing_[run.kind] = run.ended_at;
  if (run.outcome == kRunSucceeded) failing_.erase(run.kind);
  if (run.outcome == kRunWaiting) {
    waiting_[run.kind] = run.ended_at;
  } else {
    waiting_.erase(run.kind);
  }
}

// Empty when no kind stands in either map. The maps are sorted by kind, so the entries keep their
// order from tick to tick.
QString VeltrinGUI::failures_text() const {
  QString text;
  for (const auto& [kind, ended_at] : failing_) {
    text += " | " + ui_text("status_failure") + ": " + QString::fromStdString(kind) + " " +
            time_text(clock::from_unix_seconds(ended_at));
  }
  for (const auto& [kind, ended_at] : waiting_) {
    text += " | " + ui_text("status_waiting") + ": " + QString::fromStdString(kind) + " " +
            time_text(clock::from_unix_seconds(ended_at));
  }
  return text;
}

Config& VeltrinGUI::reload_config() { return services_.reload_settings(); }

void VeltrinGUI::_show_error(const QString& message) {
  dialogs_->error(this, ui_text("error"), message);
}

void VeltrinGUI::_show_about() {
  dialogs_->information(this, ui_text("about_title"), ui_text("about_text"));
}

void VeltrinGUI::_show_help(const std::string& tab_name) {
  dialogs_->information(this, "Справка - " + ui_text("tab_" + tab_name),
                        ui_text("help_" + tab_name));
}

void VeltrinGUI::_add_tooltip(QWidget* widget, const QString& tooltip) {
  if (!tooltip.isEmpty()) new HoverTooltip(widget, tooltip);
}

void VeltrinGUI::set_price_export_deeper_logging(bool enabled) {
  price_export_tab_->set_deeper_logging(enabled);
}

void VeltrinGUI::_update_time() { time_label_->setText(time_text(clock::now())); }

void VeltrinGUI::_on_closing() {
  if (is_closing_) return;
  // Set before anything is stopped, so that a second call returns at once and a refresh tick arms
  // no further one.
  is_closing_ = true;
  try {
    // A failure here is only printed, so that the window still closes.
    services_.stop();
  } catch (const std::exception& error) {
    std::printf("Error during shutdown: %s\n", error.what());
    std::fflush(stdout);
  }
  // The exchange empties the member before the call, so the callback cannot run twice.
  if (after_stop_) std::exchange(after_stop_, nullptr)();
  // Has to precede close(), because closeEvent() refuses every close until this flag is set.
  is_destroyed_ = true;
  close();
  QApplication::quit();
}

// Until the shutdown is through, a close request is refused and turned into _on_closing(). A
// request that arrives while the services are stopping is refused too, and _on_closing() then
// returns at once.
void VeltrinGUI::closeEvent(QCloseEvent* event) {
  if (is_destroyed_) {
    event->accept();
    return;
  }
  event->ignore();
  _on_closing();
}

}  // namespace veltrin
