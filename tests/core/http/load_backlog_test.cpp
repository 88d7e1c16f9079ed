/*
 * Checks the bookkeeping that admits documents to a bounded load queue: try_admit() takes a size
 * if the bounds on count and bytes allow it, leave() gives the room back, and two queries tell
 * when a burst has drained and when refusals deserve a log line. What a document leaves with must
 * equal what it was admitted with.
 */
#include "core/http/load_backlog.h"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

TEST(LoadBacklogTest, SaysDrainedOnceAfterABurstAndNotAfterSingleDocuments) {
  LoadBacklog backlog({.documents = 100, .bytes = 1 << 20});
  // One document at a time, however many: nothing to give back.
  for (std::size_t i = 0; i < 2 * LoadBacklog::kBurst; ++i) {
    ASSERT_TRUE(backlog.try_admit(10));
    backlog.leave(10);
    EXPECT_FALSE(backlog.drained_after_burst());
  }
  // With kBurst documents inside at once this is a burst; the query turns true when the last one
  // leaves.
  for (std::size_t i = 0; i < LoadBacklog::kBurst; ++i) ASSERT_TRUE(backlog.try_admit(10));
  for (std::size_t i = 1; i < LoadBacklog::kBurst; ++i) {
    backlog.leave(10);
    EXPECT_FALSE(backlog.drained_after_burst()) << "one still loading";
  }
  backlog.leave(10);
  EXPECT_TRUE(backlog.drained_after_burst());
  EXPECT_FALSE(backlog.drained_after_burst()) << "once per burst";
}

TEST(LoadBacklogTest, RefusesBeyondEitherBoundAndTakesAgainOnceRoomIsMade) {
  LoadBacklog backlog({.documents = 2, .bytes = 100});
  // 60 + 41 = 101 bytes passes the bound of 100, while 60 + 40 just reaches it. The empty document
  // is then refused as the third.
  EXPECT_TRUE(backlog.try_admit(60));
  EXPECT_FALSE(backlog.try_admit(41)) << "bytes";
  EXPECT_TRUE(backlog.try_admit(40));
  EXPECT_FALSE(backlog.try_admit(0)) << "documents";
  backlog.leave(60);
  EXPECT_TRUE(backlog.try_admit(60));
  std::optional<std::string> line = backlog.refusal_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "Load queue full: 2 documents (100 bytes) waiting; 2 refused with 503 (logged at most "
            "once a minute)");
  EXPECT_FALSE(backlog.try_admit(1));
  EXPECT_FALSE(backlog.refusal_line()) << "at most once a minute";
}

TEST(LoadBacklogTest, ADocumentLargerThanTheBoundIsTakenAlone) {
  LoadBacklog backlog({.documents = 5, .bytes = 100});
  EXPECT_TRUE(backlog.try_admit(150)) << "refused, it could never be loaded";
  EXPECT_FALSE(backlog.try_admit(1)) << "nothing beside it";
  backlog.leave(150);
  EXPECT_TRUE(backlog.try_admit(1));
  EXPECT_FALSE(backlog.try_admit(150)) << "only alone";
}

}  // namespace
}  // namespace veltrin
