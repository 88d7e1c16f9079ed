#pragma once

// Small text pieces shared across the program: trimming blanks and reading
// UTF-8. Pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin::text {

// Space, tab, line feed, vertical tab, form feed and carriage return: the
// blanks of C's isspace in the "C" locale.
inline constexpr std::string_view kBlanks = " \t\n\v\f\r";

// `text` without the characters of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = kBlanks);

// The code point of the UTF-8 sequence at `at` (which must lie inside `text`),
// advancing `at` past it. A sequence that is cut short, malformed, overlong, a
// surrogate or beyond U+10FFFF gives nothing and advances one byte, so that
// the caller deals with that byte alone.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// The offset of the first byte of `text` that does not belong to a valid UTF-8
// sequence (as next_code_point reads them), or nothing when all do.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Whether the bytes from `at` (inside `text`) to its end are the start of a
// multi-byte sequence that the end cuts short, as when a writer has not
// finished the character yet.
bool is_cut_short_at_end(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// `text` with each byte that does not belong to a valid UTF-8 sequence (as
// next_code_point reads them) replaced by U+FFFD, the replacement character:
// a character cut in half becomes one U+FFFD per byte left of it.
std::string replace_invalid_utf8(std::string_view text);

// Appends the UTF-8 sequence of the code point `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace veltrin::text
