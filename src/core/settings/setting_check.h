#pragma once

// What a settings value typed by an operator must look like before it is
// saved, so that a mistyped port is refused at once instead of silently read
// as its default later.

#include <optional>
#include <string_view>

namespace veltrin {

enum class SettingRule {
  port,            // a whole number from 1 to 65535
  hours,           // whole numbers from 0 to 23, separated by commas
  whole_number,    // any whole number
  zero_or_one,     // 0 or 1
  yes_or_no,       // a boolean as the settings read one (1/0, yes/no, true/false, on/off)
  mail_addresses,  // empty, or addresses name@domain separated by commas
};

// The rule a setting's value follows, or nothing when any text will do.
std::optional<SettingRule> setting_rule(std::string_view key);

// Whether `value` follows `rule`.
bool follows_rule(SettingRule rule, std::string_view value);

}  // namespace veltrin
