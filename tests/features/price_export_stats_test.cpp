/*
 * Checks that the export's statistics turn into a record with fixed names in a fixed order, and
 * that the causes of failure are kept beside the counts, the first of each kind winning.
 */
#include "features/price_export_stats.h"

#include <gtest/gtest.h>

#include "util/value_notation.h"

namespace veltrin {
namespace {

TEST(PriceExportStatsTest, TheRecordNamesTheElevenCountsInTheirOrder) {
  PriceExportStats stats;
  // The eleven values all differ, so a count written under another's name would show in the text.
  stats.total_days = 9;
  stats.successful_days = 8;
  stats.failed_days = 7;
  stats.oracle_errors = 6;
  stats.http_errors = 5;
  stats.json_errors = 4;
  stats.network_errors = 3;
  stats.batches_sent = 2;
  stats.batch_errors = 1;
  stats.attempts = 12;
  stats.retried_posts = 10;
  // The record below still has 'batch_errors' at 1, so noting a cause does not raise the count;
  // the caller counts separately.
  stats.note_batch_failure(Failure{FailureKind::refused, "HTTP status 500"});
  EXPECT_EQ(to_inline_notation(stats.record()),
            "{'total_days': 9, 'successful_days': 8, 'failed_days': 7, 'oracle_errors': 6, "
            "'http_errors': 5, 'json_errors': 4, 'network_errors': 3, 'batches_sent': 2, "
            "'batch_errors': 1, 'attempts': 12, 'retried_posts': 10}")
      << "the causes stay out of the record";
  EXPECT_EQ(to_inline_notation(PriceExportStats().record()),
            "{'total_days': 0, 'successful_days': 0, 'failed_days': 0, 'oracle_errors': 0, "
            "'http_errors': 0, 'json_errors': 0, 'network_errors': 0, 'batches_sent': 0, "
            "'batch_errors': 0, 'attempts': 0, 'retried_posts': 0}");
}

TEST(PriceExportStatsTest, TheFirstCauseOfEachKindIsKept) {
  PriceExportStats stats;
  EXPECT_FALSE(stats.first_day_failure);
  EXPECT_FALSE(stats.first_batch_failure);
  stats.note_day_failure(Failure{FailureKind::refused, "ORA-01017: first"});
  // The later cause differs in both kind and reason, so the checks below would show it replacing
  // the first wholly or in part. Day and batch causes have separate places and do not push each
  // other out.
  stats.note_day_failure(Failure{FailureKind::bad_input, "second"});
  stats.note_batch_failure(Failure{FailureKind::unreachable, "Failed to connect"});
  stats.note_batch_failure(Failure{FailureKind::refused, "HTTP status 500"});
  ASSERT_TRUE(stats.first_day_failure);
  EXPECT_EQ(stats.first_day_failure->reason, "ORA-01017: first");
  EXPECT_EQ(stats.first_day_failure->kind, FailureKind::refused);
  ASSERT_TRUE(stats.first_batch_failure);
  EXPECT_EQ(stats.first_batch_failure->reason, "Failed to connect");
  EXPECT_EQ(stats.first_batch_failure->kind, FailureKind::unreachable);
}

}  // namespace
}  // namespace veltrin
