#pragma once

// The answer to GET /health: whether each part the price intake and the
// hourly exports rely on works, and why not.

#include <memory>
#include <nlohmann/json.hpp>

#include "core/db/oracle.h"
#include "core/http/database_probe.h"
#include "core/http/document_intake.h"
#include "core/http/status_sources.h"
#include "core/journal/run_journal.h"
#include "core/settings/config.h"

namespace veltrin {

class HealthCheck {
 public:
  // The database is checked by connecting with `oracle` over the connect
  // string of `wrapper`, as the loads do. All of them must outlive the check.
  HealthCheck(DocumentIntake& intake, OracleWrapper& wrapper, OracleEnvironment oracle,
              std::shared_ptr<Config> settings);

  // {"status": "ok" or "failing", "checks": {"intake", "database", "journal",
  // "scheduler"}}, each check {"ok": bool} with the "reason" of a failing
  // one, never holding a secret of the settings. On the serving thread: the
  // database's part waits at most DatabaseProbe::kAnswerWait.
  nlohmann::ordered_json report(RunJournal* journal, const StatusSources& status);

 private:
  DocumentIntake& intake_;
  std::shared_ptr<Config> settings_;
  DatabaseProbe database_;
};

}  // namespace veltrin
