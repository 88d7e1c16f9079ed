/*
 * Compiles a pattern with PCRE2 and collects its first capture group from one match or from all of
 * them. The constructor compiles once; both query methods then run the same matching loop and
 * differ only in whether their callback asks for more. Each query makes its own match data, so
 * queries leave the compiled pattern unchanged.
 */
#include "util/regex.h"

// Must come before pcre2.h, which picks its function names and types by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace veltrin::text {

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// Calls `found` with the first group and the match's end for each match,
// until it returns false or no match remains.
template <typename Found>
void for_each_match(const pcre2_code* code, std::string_view subject, Found found) {
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  auto start = reinterpret_cast<PCRE2_SPTR>(subject.data());
  PCRE2_SIZE offset = 0;
  // The end of the subject is a valid start too, as an empty match can lie there. For x* on "ab"
  // the offsets are 0, 1 and 2, giving three empty matches.
  while (offset <= subject.size()) {
    int result = pcre2_match(code, start, subject.size(), offset, 0, data.get(), nullptr);
    if (result < 0) return;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    // The group is empty if the pattern has none or the match did not use it, as with (a)|(b) on
    // "b". The count is tested first because ovector[2] exists only when there is a group.
    std::string group = result > 1 && ovector[2] != PCRE2_UNSET
                            ? std::string(subject.substr(ovector[2], ovector[3] - ovector[2]))
                            : std::string();
    if (!found(std::move(group))) return;
    // An empty match would find itself again: step past it.
    offset = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
  }
}

}  // namespace

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF,
                                  &error, &error_offset, nullptr);
  if (compiled_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument(std::string("Invalid regular expression: ") +
                                reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);  // without JIT it still matches
}

// Defined here because the unique_ptr needs the complete Compiled to delete it.
Regex::~Regex() = default;

std::optional<std::string> Regex::first_group(std::string_view subject) const {
  // Stays absent without a match, whereas a match with an unused group gives an empty string.
  std::optional<std::string> first;
  for_each_match(compiled_->code, subject, [&first](std::string group) {
    first = std::move(group);
    return false;
  });
  return first;
}

std::vector<std::string> Regex::all_groups(std::string_view subject) const {
  std::vector<std::string> groups;
  for_each_match(compiled_->code, subject, [&groups](std::string group) {
    groups.push_back(std::move(group));
    return true;
  });
  return groups;
}

}  // namespace veltrin::text
