/*
 * Turns the two exports and arbitrary callables into queue tasks, and their outcomes into what the
 * task records. An export's execute() builds the feature object, runs it, stores its figures, then
 * sets a result or an error message and returns a matching Result. The price export passes through
 * judge(), which decides success from the day and batch counts. Exceptions derived from
 * std::exception become failures of kind internal instead of leaving execute(). The export tasks
 * log under both the task's own logger and the feature's, and clean up the feature object after
 * success and failure alike.
 */
#include "features/tasks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/journal/journal_records.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

// One line written under each of the task's two components.
void log_both(const ComponentLogger& first, const ComponentLogger& second, LogLevel level,
              const std::string& message) {
  // Pointers, because a braced list of the loggers themselves would copy them. A level other than
  // these three writes nothing.
  for (const ComponentLogger* logger : {&first, &second}) {
    if (level == LogLevel::info) logger->info(message);
    if (level == LogLevel::warning) logger->warning(message);
    if (level == LogLevel::error) logger->error(message);
  }
}

// The run's feature object cleaned up; a failure there is logged and never
// changes the task's outcome.
template <typename Feature>
void clean_up(const std::unique_ptr<Feature>& feature, const ComponentLogger& logger,
              const char* kind) {
  // The pointer is still null when making the feature threw on the task's first run.
  if (!feature) return;
  try {
    feature->cleanup();
  } catch (const std::exception& error) {
    logger.error(fmt::format("Error during {} cleanup: {}", kind, error.what()));
  }
}

// The run's warnings as one text, or absent when there are none.
std::optional<std::string> joined_warnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return std::nullopt;
  // Two warnings "a" and "b" become "a; b".
  return fmt::format("{}", fmt::join(warnings, "; "));
}

// `message` followed by the cause in its own words, with the cause's kind.
Failure with_cause(const std::string& message, const std::optional<Failure>& cause) {
  // With no cause recorded the failure is of kind refused and carries the message alone. Otherwise
  // the cause's kind is kept, so the caller can still tell, say, a database failure from a
  // refusal.
  if (!cause) return Failure{FailureKind::refused, message};
  return Failure{cause->kind, message + ": " + cause->reason};
}

}  // namespace

ExportMailerTask::ExportMailerTask(ExportEnvironment environment, ComponentLogger veltrin_logger)
    : Task("ExportMailer", "CSV export and email functionality"),
      environment_(std::move(environment)),
      veltrin_logger_(std::move(veltrin_logger)) {
  // The list of temporary files must exist before execute() passes environment_ to the mailer.
  // abandon() then reaches the same list as the run and can remove what the run has made so far.
  if (!environment_.temporary_files) {
    environment_.temporary_files = std::make_shared<TemporaryFiles>();
  }
}

void ExportMailerTask::abandon() {
  for (const std::filesystem::path& file : environment_.temporary_files->remove_all()) {
    veltrin_logger_.warning("Removed " + file.string() + ", made by the abandoned ExportMailer");
  }
}

Result<void> ExportMailerTask::execute() {
  const ComponentLogger& export_logger = environment_.logger;
  Result<void> run;
  try {
    veltrin_logger_.info("Starting ExportMailer task");
    export_logger.info("ExportMailer task started");
    nlohmann::ordered_json times = to_dict();
    // The run reference pairs the task's name with its start time. When started_at is not a
    // number, environment_.run stays as it was. This has to come before the mailer is made, since
    // the mailer receives environment_.
    if (times["started_at"].is_number())
      environment_.run = RunRef{name(), times["started_at"].get<double>()};
    export_mailer_ = std::make_unique<ExportMailer>(environment_);
    run = export_mailer_->run_export_mailer();
    // Figures are stored before the outcome is looked at, so a failed run also reports the files,
    // rows and mails it managed.
    const ExportFigures& figures = export_mailer_->figures();
    nlohmann::ordered_json counted = {{"files_written", figures.files_written},
                                      {"rows_written", figures.rows_written},
                                      {"mails_sent", figures.mails_sent}};
    // The unconfirmed and waiting counts appear only when above zero; a run without such mails
    // shows just the three basic figures.
    if (figures.mails_unconfirmed > 0) counted["mails_unconfirmed"] = figures.mails_unconfirmed;
    if (figures.mails_waiting > 0) counted["mails_waiting"] = figures.mails_waiting;
    set_figures(std::move(counted));
    std::optional<std::string> warning = joined_warnings(export_mailer_->warnings());
    if (run && warning) set_warning(*warning);
    // Mail that is still waiting takes precedence over warnings in the result text and the log
    // line. A run with both still keeps its warning, because set_warning() was called just above.
    if (run && export_mailer_->waiting_note()) {
      set_result(*export_mailer_->waiting_note());
      log_both(veltrin_logger_, export_logger, LogLevel::warning,
               "ExportMailer task completed; its mail is " + *export_mailer_->waiting_note());
    } else if (run && warning) {
      set_result("ExportMailer completed successfully");
      log_both(veltrin_logger_, export_logger, LogLevel::warning,
               "ExportMailer task " + std::string(kSucceededWithWarning) + *warning);
    } else if (run) {
      set_result("ExportMailer completed successfully");
      log_both(veltrin_logger_, export_logger, LogLevel::info,
               "ExportMailer task completed successfully");
    } else {
      set_error_message("ExportMailer process failed");
      log_both(veltrin_logger_, export_logger, LogLevel::error, "ExportMailer task failed");
    }
  } catch (const std::exception& error) {
    std::string message = fmt::format("Exception in ExportMailer task: {}", error.what());
    set_error_message(message);
    veltrin_logger_.error(message, error);
    export_logger.error(message, error);
    run = Failure{FailureKind::internal, message};
  }
  // Placed after the try block so that it runs on the normal path and after a caught exception. A
  // cleanup error is logged and leaves `run` untouched.
  clean_up(export_mailer_, veltrin_logger_, "ExportMailer");
  return run;
}

PriceExportTask::PriceExportTask(PriceExportEnvironment environment, ComponentLogger veltrin_logger)
    : Task("PriceExport", "JSON price export to API functionality"),
      environment_(std::move(environment)),
      veltrin_logger_(std::move(veltrin_logger)) {
  // The token is taken here, before execute() passes the environment on, so a stop requested
  // before the run starts is already visible to the price export.
  environment_.stop = stop_source_.get_token();
}

// std::stop_source allows this call from another thread while execute() is running; repeating it
// has no further effect.
void PriceExportTask::request_stop() { stop_source_.request_stop(); }

Result<void> PriceExportTask::execute() {
  const ComponentLogger& price_logger = environment_.logger;
  Result<void> run;
  try {
    veltrin_logger_.info("Starting PriceExport task");
    price_logger.info("PriceExport task started");
    price_export_ = std::make_unique<PriceExport>(environment_);
    PriceExportStats stats = price_export_->export_price_range();
    // Set before judge(), so the figures are kept whichever verdict follows.
    set_figures(stats.figures());
    run = judge(stats);
  } catch (const std::exception& error) {
    std::string message = fmt::format("Exception in PriceExport task: {}", error.what());
    set_error_message(message);
    veltrin_logger_.error(message, error);
    price_logger.error(message, error);
    run = Failure{FailureKind::internal, message};
  }
  clean_up(price_export_, veltrin_logger_, "PriceExport");
  return run;
}

// A day counts as successful once the service accepted it. Refused batches
// are named first: they are the reason the days failed. The failure returned
// adds the cause to the short message the task keeps.
Result<void> PriceExportTask::judge(const PriceExportStats& stats) {
  const ComponentLogger& price_logger = environment_.logger;
  int total = stats.total_days;
  int successful = stats.successful_days;
  // The order of the checks decides which reason is reported. A stopped run comes first, because
  // its missing days and batches follow from the stop.
  if (stats.stopped) {
    set_error_message("PriceExport failed: " + stats.stopped->reason);
    log_both(veltrin_logger_, price_logger, LogLevel::error,
             "PriceExport task failed: " + stats.stopped->reason);
    return Failure{stats.stopped->kind, "PriceExport failed: " + stats.stopped->reason};
  }
  // One batch not accepted is enough to fail the run, however many days succeeded: 1 error among
  // 10 posted batches gives "1 of 10 batches were not accepted by the API". With no days at all
  // this check is passed over and the next one reports the failure.
  if (total > 0 && stats.batch_errors > 0) {
    std::string counts = fmt::format("{} of {} batches were not accepted by the API",
                                     stats.batch_errors, stats.batches_posted());
    set_error_message("PriceExport failed: " + counts);
    log_both(veltrin_logger_, price_logger, LogLevel::error, "PriceExport task failed: " + counts);
    return with_cause("PriceExport failed: " + counts, stats.first_batch_failure);
  }
  // Also keeps a total of zero away from the division below.
  if (total <= 0 || successful <= 0) {
    set_error_message("PriceExport failed: no days processed successfully");
    log_both(veltrin_logger_, price_logger, LogLevel::error,
             "PriceExport task failed: no days processed successfully");
    return with_cause("PriceExport failed: no days processed successfully",
                      stats.first_day_failure);
  }
  // Exactly 80 % passes: 8 of 10 days gives 0.8, which is not below the limit, while 7 of 10 gives
  // 0.7 and fails. This case logs a warning instead of an error, yet the task still returns a
  // failure.
  if (static_cast<double>(successful) / static_cast<double>(total) < 0.8) {
    std::string message =
        fmt::format("PriceExport had low success rate: {}/{} days", successful, total);
    set_error_message(message);
    log_both(
        veltrin_logger_, price_logger, LogLevel::warning,
        "PriceExport task completed with low success rate: " + to_inline_notation(stats.record()));
    return with_cause(message, stats.first_day_failure);
  }
  set_result(fmt::format("PriceExport completed successfully: {}/{} days", successful, total));
  log_both(veltrin_logger_, price_logger, LogLevel::info,
           "PriceExport task completed successfully: " + to_inline_notation(stats.record()));
  return {};
}

CustomTask::CustomTask(std::string name, Function func, std::string description,
                       ComponentLogger logger)
    : Task(std::move(name), std::move(description)),
      func_(std::move(func)),
      logger_(std::move(logger)) {}

// The callable's return value becomes the result without being inspected, so a callable reports
// failure by throwing. An empty `func_` throws std::bad_function_call, which is caught here like
// other standard exceptions.
Result<void> CustomTask::execute() {
  try {
    logger_.info("Starting custom task: " + name());
    set_result(func_());
    logger_.info("Custom task completed successfully: " + name());
    return {};
  } catch (const std::exception& error) {
    std::string message = fmt::format("Exception in custom task {}: {}", name(), error.what());
    set_error_message(message);
    logger_.error(message, error);
    return Failure{FailureKind::internal, message};
  }
}

// The environment holds just the pointer to the outbox, so the outbox must outlive the task.
std::shared_ptr<ExportMailerTask> create_export_mailer_task(std::shared_ptr<Config> settings,
                                                            Outbox* outbox) {
  ExportEnvironment environment;
  environment.settings = std::move(settings);
  environment.outbox = outbox;
  return std::make_shared<ExportMailerTask>(std::move(environment));
}

std::shared_ptr<PriceExportTask> create_price_export_task(std::shared_ptr<Config> settings) {
  PriceExportEnvironment environment;
  environment.settings = std::move(settings);
  return std::make_shared<PriceExportTask>(std::move(environment));
}

std::shared_ptr<CustomTask> create_custom_task(std::string name, CustomTask::Function func,
                                               std::string description) {
  return std::make_shared<CustomTask>(std::move(name), std::move(func), std::move(description));
}

}  // namespace veltrin
