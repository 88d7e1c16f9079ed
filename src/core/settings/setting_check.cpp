/*
 * Judges whether setting text is acceptable for its key, in two steps: a table gives the kind of
 * rule for a key, and the rule is then applied to the text. Numbers, switches and hour lists go
 * through the same parsers that typed reading uses, with range limits added here, while mail
 * addresses are checked character by character. Nothing is changed or stored, and a refusal is a
 * plain false without a reason.
 */
#include "core/settings/setting_check.h"

#include <algorithm>
#include <string>

#include "core/settings/setting_values.h"
#include "util/text.h"

namespace veltrin {
namespace {

struct KeyRule {
  std::string_view key;
  SettingRule rule;
};

// A key absent from this table takes any text, so a new setting of a fixed form needs an entry
// here to be checked.
constexpr KeyRule kRules[] = {
    {"server_port", SettingRule::port},
    {"port", SettingRule::port},
    {"schedule_hours", SettingRule::hours},
    {"months", SettingRule::whole_number},
    {"batch_max_size_kb", SettingRule::whole_number},
    {"batch_max_days", SettingRule::whole_number},
    {"max_tracked_ips", SettingRule::whole_number},
    {"ssl", SettingRule::zero_or_one},
    {"deeper_logging", SettingRule::yes_or_no},
    {"compress_attachments", SettingRule::yes_or_no},
    {"auto_update_sql", SettingRule::yes_or_no},
    {"enable_price_export_scheduling", SettingRule::yes_or_no},
    {"sendfrom", SettingRule::mail_addresses},
    {"sendto", SettingRule::mail_addresses},
    {"alert_to", SettingRule::mail_addresses},
};

// Blanks and tabs only: a line break around an address must still refuse it.
std::string_view trimmed(std::string_view text) { return text::trim(text, " \t"); }

// name@domain: one @, something on each side, and nothing that would end or
// split a mail header or address.
bool is_mail_address(std::string_view address) {
  std::size_t at = address.find('@');
  // The order guards the later tests: the position is known to be valid before the search for a
  // second '@' starts behind it.
  if (at == 0 || at == std::string_view::npos || at + 1 == address.size() ||
      address.find('@', at + 1) != address.npos) {
    return false;
  }
  return std::none_of(address.begin(), address.end(), [](char c) {
    // Without the unsigned cast, bytes above 0x7f could be negative where char is signed and be
    // refused as control characters; this way UTF-8 letters pass.
    auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"';
  });
}

bool are_mail_addresses(std::string_view value) {
  if (trimmed(value).empty()) return true;
  while (true) {
    std::size_t comma = value.find(',');
    if (!is_mail_address(trimmed(value.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<SettingRule> setting_rule(std::string_view key) {
  for (const KeyRule& entry : kRules) {
    // Exact comparison: the key must come in lower case, or it finds no rule.
    if (entry.key == key) return entry.rule;
  }
  return std::nullopt;
}

bool follows_rule(SettingRule rule, std::string_view value) {
  switch (rule) {
    case SettingRule::port: {
      std::optional<long long> port = parse_setting_integer(value);
      // Parsing comes first, so blanks around the number and a plus sign pass: " +465 " is
      // accepted.
      return port && *port >= 1 && *port <= 65535;
    }
    case SettingRule::hours: {
      std::optional<std::vector<int>> hours = parse_setting_integers(value);
      // An empty text fails in the parser, so at least one hour is needed. Order and repeats are
      // not checked.
      return hours && std::all_of(hours->begin(), hours->end(),
                                  [](int hour) { return hour >= 0 && hour <= 23; });
    }
    case SettingRule::whole_number:
      return parse_setting_integer(value).has_value();
    case SettingRule::zero_or_one: {
      std::optional<long long> flag = parse_setting_integer(value);
      // Narrower than the boolean rule: "yes" and "on" are refused here.
      return flag && (*flag == 0 || *flag == 1);
    }
    case SettingRule::yes_or_no:
      return parse_setting_boolean(value).has_value();
    case SettingRule::mail_addresses:
      return are_mail_addresses(value);
  }
  // Reached only for a value outside the named rules; the switch returns for each of them.
  return false;
}

}  // namespace veltrin
