#pragma once

// The statistics of one price export object, and the first cause behind its
// failed days and its failed batches. A post is one batch (or one day's text)
// with all its attempts: the counts of outcomes count each post once, by how
// its last attempt ended; `attempts` counts every request made.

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
  // Single-day posts whose last attempt was answered with a status other than 200.
  int http_errors = 0;
  int json_errors = 0;
  // Posts of either kind whose last attempt got no answer.
  int network_errors = 0;
  // Batches answered with status 200, on whichever attempt.
  int batches_sent = 0;
  // Batches refused by the service or lost in transit on their last attempt,
  // or still waiting to be posted again when the program stopped.
  int batch_errors = 0;
  // Requests made, every attempt of every post.
  int attempts = 0;
  // Posts that needed more than one attempt, whatever came of them.
  int retried_posts = 0;

  // Why the first day failed, or why no day could be taken up: the
  // database's own words, or the fault in the day's JSON.
  std::optional<Failure> first_day_failure;
  // Which batch was the first not accepted and why: "batch 3 (30 dates
  // (...)): " and the service's answer or the transport's own words.
  std::optional<Failure> first_batch_failure;
  // Set when the program stopped while a post waited to be made again, and
  // the run ended there: "the program stopped before batch 3 could be posted
  // again", with the kind of that post's last failure.
  std::optional<Failure> stopped;

  void note_day_failure(Failure failure);
  void note_batch_failure(Failure failure);

  // The statistics record: the eleven counts, in this order, by their names.
  nlohmann::ordered_json record() const;
  // The run's figures as the journal and the window show them, each named for
  // what it counts and each the same number as its line in the log's summary:
  // days ("Total days processed"), days_accepted ("Successful exports"),
  // days_failed ("Failed exports"), batches_posted ("Batches posted"),
  // batches_accepted ("Batches accepted"), batches_not_accepted ("Batch
  // errors"), post_attempts ("Post attempts") and batches_retried ("Batches
  // posted more than once").
  nlohmann::ordered_json figures() const;
  // Batches posted, each once however many attempts it took.
  int batches_posted() const { return batches_sent + batch_errors; }
};

}  // namespace veltrin
