#pragma once

// The kinds of task that carry the exports onto the queue, and the task that
// runs any callable. Each makes its feature object inside execute(), on the
// queue's worker, so a run uses the settings current when it starts.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "core/log/logger.h"
#include "core/tasks/task.h"
#include "features/export_mailer.h"
#include "features/price_export.h"

namespace veltrin {

// Runs the export mailer; logs under [VELTRIN] and under the mailer's [EXPORT].
class ExportMailerTask : public Task {
 public:
  explicit ExportMailerTask(ExportEnvironment environment,
                            ComponentLogger veltrin_logger = ComponentLogger("VELTRIN"));
  Result<void> execute() override;
  // Removes the zips the run made for mailing.
  void abandon() override;

 private:
  ExportEnvironment environment_;
  ComponentLogger veltrin_logger_;
  std::unique_ptr<ExportMailer> export_mailer_;
};

// Runs the batched price export; succeeds when at least 80 % of the days
// reached a batch and the API accepted every batch sent. A failure's reason
// is the task's message followed by its cause: the database's or the API's
// own words, or the transport's.
class PriceExportTask : public Task {
 public:
  // The environment's stop token is replaced by the task's own.
  explicit PriceExportTask(PriceExportEnvironment environment,
                           ComponentLogger veltrin_logger = ComponentLogger("VELTRIN"));
  Result<void> execute() override;
  // Ends a wait to post a batch again at once; the run then fails saying so.
  void request_stop() override;

 private:
  Result<void> judge(const PriceExportStats& stats);

  std::stop_source stop_source_;
  PriceExportEnvironment environment_;
  ComponentLogger veltrin_logger_;
  std::unique_ptr<PriceExport> price_export_;
};

// Runs `func`, whose arguments the caller binds into it; its return value is
// the task's result, whatever it is. Logs under [QUEUE].
class CustomTask : public Task {
 public:
  using Function = std::function<nlohmann::ordered_json()>;
  CustomTask(std::string name, Function func, std::string description = "",
             ComponentLogger logger = ComponentLogger("QUEUE"));
  Result<void> execute() override;

 private:
  Function func_;
  ComponentLogger logger_;
};

// The program's export tasks over the settings store `settings`, logging to
// the program's log; export mails not sent for now wait in `outbox` (null: they fail).
std::shared_ptr<ExportMailerTask> create_export_mailer_task(std::shared_ptr<Config> settings,
                                                            Outbox* outbox = nullptr);
std::shared_ptr<PriceExportTask> create_price_export_task(std::shared_ptr<Config> settings);
std::shared_ptr<CustomTask> create_custom_task(std::string name, CustomTask::Function func,
                                               std::string description = "");

}  // namespace veltrin
