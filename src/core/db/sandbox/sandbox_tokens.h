#pragma once

// A small lexer for Oracle-flavoured SQL text, shared by the sandbox's statement
// recognisers, so that every one of them respects quotes and comments alike.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::db {

struct Token {
  enum class Kind {
    Word,        // unquoted identifier or keyword; text in ASCII upper case
    QuotedName,  // "name"; text is the content, case kept
    String,      // 'text'; text is the content with '' unescaped
    Number,      // as written
    Bind,        // :name or :1; text is what follows the colon
    Symbol,      // any other single character
  };
  Kind kind;
  std::string text;
  std::size_t offset = 0;  // where the token starts in the source text
  std::size_t length = 0;  // its length in the source text
  bool terminated = true;  // false for a string or quoted name cut off by the end of the text

  bool is_word(std::string_view upper) const { return kind == Kind::Word && text == upper; }
  bool is_symbol(char c) const { return kind == Kind::Symbol && text.size() == 1 && text[0] == c; }
};

// Splits `sql` into tokens, skipping blanks, "--" line comments and "/* */"
// block comments. Never fails: an unknown character becomes a Symbol.
std::vector<Token> tokenize(std::string_view sql);

// ASCII upper case of `text`; other bytes unchanged.
std::string to_upper_ascii(std::string_view text);

// 1-based line and column of `offset` in `sql`, as Oracle reports them.
struct TextPosition {
  std::size_t line;
  std::size_t column;
};
TextPosition position_of(std::string_view sql, std::size_t offset);

}  // namespace veltrin::db
