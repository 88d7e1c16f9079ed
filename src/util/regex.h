#pragma once

// Regular expressions over UTF-8 text, matched without regard to case, with
// \w and \s covering every script (PCRE2 with UTF and UCP).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::text {

class Regex {
 public:
  // Raises std::invalid_argument with PCRE2's message for a bad pattern.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first capture group of the first match anywhere in `subject`;
  // nothing when there is no match. Invalid UTF-8 in `subject` never matches.
  std::optional<std::string> first_group(std::string_view subject) const;
  // The first capture group of every match, left to right, without overlap.
  std::vector<std::string> all_groups(std::string_view subject) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace veltrin::text
