/*
 * Keeps the first cause of failure for days and for batches, and writes the counts out as JSON
 * objects in a fixed order.
 */
#include "features/price_export_stats.h"

namespace veltrin {

void PriceExportStats::note_day_failure(Failure failure) {
  // Later failures are dropped, so the earliest cause stays until the statistics are reset.
  if (!first_day_failure) first_day_failure = std::move(failure);
}

void PriceExportStats::note_batch_failure(Failure failure) {
  if (!first_batch_failure) first_batch_failure = std::move(failure);
}

nlohmann::ordered_json PriceExportStats::record() const {
  return {{"total_days", total_days},         {"successful_days", successful_days},
          {"failed_days", failed_days},       {"oracle_errors", oracle_errors},
          {"http_errors", http_errors},       {"json_errors", json_errors},
          {"network_errors", network_errors}, {"batches_sent", batches_sent},
          {"batch_errors", batch_errors},     {"attempts", attempts},
          {"retried_posts", retried_posts}};
}

// The number of batches posted is worked out, not stored: 5 accepted and 1 not accepted give 6.
nlohmann::ordered_json PriceExportStats::figures() const {
  return {{"days", total_days},
          {"days_accepted", successful_days},
          {"days_failed", failed_days},
          {"batches_posted", batches_posted()},
          {"batches_accepted", batches_sent},
          {"batches_not_accepted", batch_errors},
          {"post_attempts", attempts},
          {"batches_retried", retried_posts}};
}

}  // namespace veltrin
