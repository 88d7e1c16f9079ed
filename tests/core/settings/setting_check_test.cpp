/*
 * Checks the validation of setting values in two steps: setting_rule() maps a key to an optional
 * rule, and follows_rule() tests a value against it. Keys with a fixed form, such as ports, hours,
 * flags and mail addresses, are run through accepted and refused values. Free-text keys must come
 * back with no rule at all.
 */
#include "core/settings/setting_check.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrin {
namespace {

TEST(SettingCheckTest, EachRuleTakesItsFormAndRefusesTheRest) {
  struct Case {
    const char* key;
    // A std::string rather than a C string, so that the sendfrom case can carry a NUL byte inside
    // its five characters.
    std::string value;
    bool valid;
  };
  // Ports run from 1 to 65535 and may have spaces around them. Hours are a comma list within 0 to
  // 23, so "8,24" fails on its second item. Address lists may be empty, but a trailing comma
  // leaves an empty item and is refused.
  const Case cases[] = {
      {"server_port", "8000", true},
      {"server_port", " 1 ", true},
      {"port", "65535", true},
      {"server_port", "abc", false},
      {"server_port", "0", false},
      {"port", "65536", false},
      {"port", "46%5", false},
      {"port", "", false},
      {"schedule_hours", "0,8, 23", true},
      {"schedule_hours", "8", true},
      {"schedule_hours", "8,24", false},
      {"schedule_hours", "-1", false},
      {"schedule_hours", "8,,12", false},
      {"schedule_hours", "", false},
      {"months", "-2", true},
      {"months", "4.5", false},
      {"batch_max_days", "30x", false},
      {"ssl", "0", true},
      {"ssl", "1", true},
      {"ssl", "2", false},
      {"ssl", "yes", false},
      {"deeper_logging", "true", true},
      {"deeper_logging", "0", true},
      {"deeper_logging", "maybe", false},
      {"sendto", "ops@hotel.example", true},
      {"sendto", "ops@hotel.example, night@hotel.example", true},
      {"sendfrom", "root@localhost", true},
      {"sendto", "", true},
      {"sendto", "not-an-address", false},
      {"sendto", "@hotel.example", false},
      {"sendto", "ops@", false},
      {"sendto", "a@b@c", false},
      {"sendto", "ops@hotel.example,", false},
      {"sendto", "Ops <ops@hotel.example>", false},
      {"sendto", "b@x\r\nRSET\r\nRCPT TO:<evil@x>", false},
      {"sendfrom", std::string("a@b\0c", 5), false},
      {"alert_to", "", true},
      {"alert_to", "duty@hotel.example, it@hotel.example", true},
      {"alert_to", "duty at hotel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    std::optional<SettingRule> rule = setting_rule(c.key);
    // Stops here when a key has no rule, since dereferencing the empty optional below would be
    // undefined.
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(follows_rule(*rule, c.value), c.valid);
  }
}

TEST(SettingCheckTest, TextSettingsHaveNoRule) {
  for (const char* key : {"hotel_key", "pwd", "token", "url", "oracleconnectstring"}) {
    EXPECT_FALSE(setting_rule(key).has_value()) << key;
  }
}

}  // namespace
}  // namespace veltrin
