/*
 * Checks the two steps that decide whether an error means a lost session: ora_code reads the
 * number out of the message, and ends_the_session judges that number. The number decides, not the
 * wording.
 */
#include "core/db/driver/session_loss.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltrin::db {
namespace {

TEST(SessionLossTest, TheErrorNumberDecidesWhetherTheSessionIsGivenUp) {
  struct Case {
    std::string message;
    // Empty when the message does not begin with "ORA-" and five digits: three digits, a letter
    // among them or a number later in the text give no code.
    std::optional<int> code;
    bool ends;
  };
  const Case cases[] = {
      {"ORA-03113: end-of-file on communication channel", 3113, true},
      {"ORA-03114: not connected to ORACLE", 3114, true},
      {"ORA-03135: connection lost contact", 3135, true},
      {"ORA-00028: your session has been killed", 28, true},
      {"ORA-01012: not logged on", 1012, true},
      {"ORA-01578: ORACLE data block corrupted (database disk image is malformed)", 1578, true},
      {"ORA-12537: TNS:connection closed", 12537, true},
      {"ORA-00001: unique constraint violated", 1, false},
      {"ORA-01847: day of month must be between 1 and last day of month", 1847, false},
      {"ORA-00054: resource busy and acquire with NOWAIT specified", 54, false},
      {"ORA-06550: line 1, column 7", 6550, false},
      {"ORA-311: short", std::nullopt, false},
      {"ORA-0311x: not a number", std::nullopt, false},
      {"DPI-1080: connection was closed by ORA-3113", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ora_code(c.message), c.code);
    // Without a code the second function is not called, and the session counts as kept.
    EXPECT_EQ(c.code && ends_the_session(*c.code), c.ends);
  }
}

}  // namespace
}  // namespace veltrin::db
