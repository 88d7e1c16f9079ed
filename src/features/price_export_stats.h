#pragma once

// The statistics of one price export object, and the first cause behind its
// failed days and its failed batches.

#include <nlohmann/json.hpp>
#include <optional>

#include "util/result.h"

namespace veltrin {

struct PriceExportStats {
  int total_days = 0;
  // Range export: days the service accepted, or that had nothing to send.
  // Single-day path: days posted with success.
  int successful_days = 0;
  int failed_days = 0;
  // Errors raised while reading a day's value, beyond those the database layer handles.
  int oracle_errors = 0;
  // Single-day posts answered with a status other than 200.
  int http_errors = 0;
  int json_errors = 0;
  // Posts of either kind that got no answer.
  int network_errors = 0;
  // Batches answered with status 200.
  int batches_sent = 0;
  // Batches refused by the service or lost in transit.
  int batch_errors = 0;

  // Why the first day failed, or why no day could be taken up: the
  // database's own words, or the fault in the day's JSON.
  std::optional<Failure> first_day_failure;
  // Why the first batch was not accepted: the service's answer or the
  // transport's own words.
  std::optional<Failure> first_batch_failure;

  void note_day_failure(Failure failure);
  void note_batch_failure(Failure failure);

  // The statistics record: the nine counts, in this order, by their names.
  nlohmann::ordered_json record() const;
};

}  // namespace veltrin
