#pragma once

// Document numbers that are never given twice. Numbers are handed out from
// blocks whose upper end (the mark) is on disk, in a small file beside the
// journal, before any number of the block is given; a new start goes on above
// the mark and above the journal's own last number. So neither a crash, nor a
// journal lost, damaged or replaced, makes a number lead to two documents.
// Not thread-safe: the journal locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace veltrin {

class DocumentNumbers {
 public:
  static constexpr std::uint64_t kBlock = 100;

  explicit DocumentNumbers(std::filesystem::path mark_file) : mark_file_(std::move(mark_file)) {}

  // Reads the mark (a missing file is a first start); numbering goes on above
  // it and above `journal_last`. The cause when the mark cannot be read: the
  // numbers then start above `journal_last` alone.
  std::optional<std::string> start(std::uint64_t journal_last);

  // Numbering goes on above `number` too (a journal that came back with
  // higher numbers than these).
  void skip_past(std::uint64_t number);

  struct Number {
    std::uint64_t value = 0;
    // Why the number is not covered by the mark on disk: then it may have been
    // given before (after the journal was lost) and must not be told to anyone.
    std::optional<std::string> not_kept_because;
  };
  Number next();

 private:
  const std::filesystem::path mark_file_;
  std::uint64_t next_ = 1;
  std::uint64_t kept_up_to_ = 0;  // the mark on disk
};

}  // namespace veltrin
