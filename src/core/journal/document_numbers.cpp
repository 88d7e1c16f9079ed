/*
 * Counts document numbers up in memory and touches the disk only when a number passes the mark, so
 * one write covers a block. start() must come before next(), since it sets where counting resumes.
 */
#include "core/journal/document_numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <string_view>
#include <system_error>

#include "util/files.h"
#include "util/text.h"

namespace veltrin {
namespace {

// Fixed width, so that a new mark overwrites the old one byte for byte.
std::string mark_text(std::uint64_t mark) { return fmt::format("{:020}\n", mark); }

}  // namespace

std::optional<std::string> DocumentNumbers::start(std::uint64_t journal_last) {
  next_ = journal_last + 1;
  kept_up_to_ = 0;
  // Only a certain absence counts as a first start; if the check itself fails, the read below is
  // tried and reports the cause.
  std::error_code error;
  if (!std::filesystem::exists(mark_file_, error) && !error) return std::nullopt;
  try {
    std::string text = files::read_whole_file(mark_file_);
    std::string_view digits = text::trim(text);
    std::uint64_t mark = 0;
    auto [end, parse_error] = std::from_chars(digits.data(), digits.data() + digits.size(), mark);
    if (parse_error != std::errc() || end != digits.data() + digits.size())
      return fmt::format("{} does not hold a number", mark_file_.string());
    // With mark 300 and journal_last 250, numbering resumes at 301, and the first next() writes
    // mark 400.
    kept_up_to_ = std::max(mark, journal_last);
    next_ = kept_up_to_ + 1;
    return std::nullopt;
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

void DocumentNumbers::skip_past(std::uint64_t number) { next_ = std::max(next_, number + 1); }

DocumentNumbers::Number DocumentNumbers::next() {
  Number number{next_++, std::nullopt};
  if (number.value <= kept_up_to_) return number;
  // Number 1 gives mark 100, so 2 to 100 need no write.
  std::uint64_t mark = number.value + kBlock - 1;
  try {
    files::overwrite_in_place(mark_file_, mark_text(mark));
    kept_up_to_ = mark;
  } catch (const std::exception& failure) {
    // kept_up_to_ stays as it was, so the following call tries the write again.
    number.not_kept_because = failure.what();
  }
  return number;
}

}  // namespace veltrin
