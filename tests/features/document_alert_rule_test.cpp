#include "features/document_alert_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin {
namespace {

std::string text_of(const DocumentAlert& alert) {
  return std::string(alert.failing ? "fail " : "ok ") + std::to_string(alert.failed) + "/" +
         std::to_string(alert.seen);
}

// `outcomes`: F a failed document, S a committed one, a second apart; "."
// lets 10 minutes pass and looks for a held mail. What the rule did, in order.
std::vector<std::string> run(const std::string& replayed, const std::string& outcomes) {
  DocumentAlertRule rule;
  std::vector<bool> before;
  for (char c : replayed) before.push_back(c == 'S');
  rule.replay(before);
  std::vector<std::string> done;
  double at = 1000;
  for (char c : outcomes) {
    if (c == '.') {
      at += 600;
      if (std::optional<DocumentAlert> late = rule.due(at))
        done.push_back("late " + text_of(*late));
      continue;
    }
    at += 1;
    DocumentAlertRule::Decision decision = rule.on_document(c == 'S', at, "reason");
    if (decision.mail) done.push_back(text_of(*decision.mail));
    if (decision.held_until) done.push_back("hold");
  }
  return done;
}

TEST(DocumentAlertRuleTest, MailsWhenFailuresPersistAndOnlyThen) {
  struct Case {
    const char* what;
    std::string replayed;
    std::string outcomes;
    std::vector<std::string> done;
  };
  const std::string ten_ok = "SSSSSSSSSS";
  for (const Case& c : std::vector<Case>{
           {"documents that load", "", ten_ok, {}},
           {"two failures are no news", "", "FFS", {}},
           {"three in a row", "", "FFF", {"fail 3/3"}},
           {"one mail however long it fails", "", "FFFFFFFFFFFF", {"fail 3/3"}},
           {"seven alternating in a second: one mail", "", "FSFSFSF", {"fail 3/5"}},
           {"the same, starting with one that loads", "", "SFSFSFS", {"fail 3/6"}},
           {"four are too few to judge by half", "", "FSFS", {}},
           {"alternating on: still one mail", "", "FSFSFSFSFSFSFSFSFSFSFSFS", {"fail 3/5"}},
           {"below half of the last twenty", "", "SSFSSFSSFSSFSSFSSFSS", {}},
           {"nine loaded are not yet a recovery", "", "FFFSSSSSSSSS", {"fail 3/3"}},
           {"ten loaded are", "", "FFF" + ten_ok, {"fail 3/3", "ok 3/13"}},
           {"failing again inside the half hour is held, then mailed",
            "",
            "FFF" + ten_ok + "FFF...",
            {"fail 3/3", "ok 3/13", "hold", "late fail 6/16"}},
           {"a held failure that recovered in time is dropped",
            "",
            "FFF" + ten_ok + "FFF" + ten_ok + "...",
            {"fail 3/3", "ok 3/13", "hold"}},
           {"after the half hour the next failure mail goes at once",
            "",
            "FFF" + ten_ok + "...FFF",
            {"fail 3/3", "ok 3/13", "fail 6/16"}},
           {"flapping inside the half hour: each failure held, no mail",
            "",
            "FFF" + ten_ok + "FFF" + ten_ok + "FFF" + ten_ok + "...",
            {"fail 3/3", "ok 3/13", "hold", "hold"}},
           {"a second recovery inside the half hour is held, then mailed",
            "",
            "FFF.." + ten_ok + ".FFF" + ten_ok + "..",
            {"fail 3/3", "ok 3/13", "fail 6/16", "hold", "late ok 3/20"}},
           {"half of the last twenty fail right after a recovery",
            "",
            "FFFFFFFFFF" + ten_ok + "F",
            {"fail 3/3", "ok 10/20", "hold"}},
           {"a restart while failing does not mail it again", "FFF", "FFFF", {}},
           {"but mails its recovery", "FFF", "F" + ten_ok, {"ok 4/14"}},
           {"a restart while working after a recovery", "FFF" + ten_ok, "FF", {}},
           {"alternating before a restart stays failing", "FSFSFSFSFS", "FSFS", {}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.replayed, c.outcomes), c.done);
  }
}

TEST(DocumentAlertRuleTest, AMailSaysSinceWhenAndTheLastReason) {
  DocumentAlertRule rule;
  EXPECT_FALSE(rule.on_document(false, 100, "price document 1: ORA-01400").mail);
  EXPECT_FALSE(rule.on_document(true, 101, "").mail);
  EXPECT_FALSE(rule.on_document(false, 102, "price document 3: ORA-00001").mail);
  EXPECT_FALSE(rule.on_document(false, 103, "price document 4: ORA-12541").mail);
  std::optional<DocumentAlert> mail =
      rule.on_document(false, 104, "price document 5: ORA-00942").mail;
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->failing);
  EXPECT_EQ(mail->since, 104);
  EXPECT_EQ(mail->failed, 4);
  EXPECT_EQ(mail->seen, 5);
  EXPECT_EQ(mail->last_reason, "price document 5: ORA-00942");
  EXPECT_TRUE(rule.failing());
  EXPECT_FALSE(rule.held_until());
}

}  // namespace
}  // namespace veltrin
