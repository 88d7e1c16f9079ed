/*
 * Cuts SQL text into tokens in one pass from left to right, and converts offsets into line and
 * column. The lexer alternates between skipping blanks and comments and reading one token; each
 * reader leaves pos_ just past what it took. Nothing is rejected here: an unknown character
 * becomes a Symbol and an unclosed quote a token marked as not terminated, for the caller to
 * judge.
 */
#include "core/db/sandbox/sandbox_tokens.h"

namespace veltrin::db {

namespace {

// Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one word. The parameter is
// unsigned because such bytes would be negative in a signed char and fail the test.
bool is_word_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

bool is_word_char(unsigned char c) {
  return is_word_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view sql) : sql_(sql) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    while (skip_blanks_and_comments()) tokens.push_back(next());
    return tokens;
  }

 private:
  // The zero returned past the end matches none of the characters tested for, so readers can look
  // ahead without checking the length.
  char at(std::size_t i) const { return i < sql_.size() ? sql_[i] : '\0'; }

  // Moves past blanks and comments; false at the end of the text.
  bool skip_blanks_and_comments() {
    while (pos_ < sql_.size()) {
      char c = sql_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '-' && at(pos_ + 1) == '-') {
        std::size_t end = sql_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? sql_.size() : end + 1;
      } else if (c == '/' && at(pos_ + 1) == '*') {
        std::size_t end = sql_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? sql_.size() : end + 2;
      } else {
        return true;
      }
    }
    return false;
  }

  Token next() {
    std::size_t start = pos_;
    Token token = read_token();
    // Offset and length cover the source spelling, quotes and colon included, while the text holds
    // the content: 'it''s' has length 7 but a text of 4 characters.
    token.offset = start;
    token.length = pos_ - start;
    return token;
  }

  Token read_token() {
    char c = sql_[pos_];
    if (is_word_start(static_cast<unsigned char>(c))) return read_word();
    if (c == '\'' || c == '"') return read_quoted(c);
    // Tested before the symbol case so that .5 is one number, while the dot in t.x stays a symbol.
    if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) return read_number();
    if (c == ':' && is_word_char(static_cast<unsigned char>(at(pos_ + 1)))) return read_bind();
    // Symbols are single characters, so an operator such as <= comes out as two tokens.
    ++pos_;
    return {Token::Kind::Symbol, std::string(1, c)};
  }

  std::string take_word_chars() {
    std::size_t start = pos_;
    while (pos_ < sql_.size() && is_word_char(static_cast<unsigned char>(sql_[pos_]))) ++pos_;
    return std::string(sql_.substr(start, pos_ - start));
  }

  Token read_word() { return {Token::Kind::Word, to_upper_ascii(take_word_chars())}; }

  Token read_bind() {
    ++pos_;
    return {Token::Kind::Bind, take_word_chars()};
  }

  // A doubled quote inside stands for one quote.
  Token read_quoted(char quote) {
    Token token{quote == '\'' ? Token::Kind::String : Token::Kind::QuotedName, ""};
    ++pos_;
    while (pos_ < sql_.size()) {
      char c = sql_[pos_++];
      if (c != quote) {
        token.text += c;
      } else if (at(pos_) == quote) {
        token.text += quote;
        ++pos_;
      } else {
        return token;
      }
    }
    token.terminated = false;
    return token;
  }

  Token read_number() {
    std::size_t start = pos_;
    skip_digits();
    if (at(pos_) == '.') {
      ++pos_;
      skip_digits();
    }
    // An exponent counts only if a digit follows: 1.5e-3 is one number, while 1e gives the number
    // 1 and then the word E. The sign test means something only together with the check for e on
    // the next line.
    bool signed_exponent = (at(pos_ + 1) == '+' || at(pos_ + 1) == '-') && is_digit(at(pos_ + 2));
    if ((at(pos_) == 'e' || at(pos_) == 'E') && (is_digit(at(pos_ + 1)) || signed_exponent)) {
      pos_ += signed_exponent ? 2 : 1;
      skip_digits();
    }
    return {Token::Kind::Number, std::string(sql_.substr(start, pos_ - start))};
  }

  void skip_digits() {
    while (is_digit(at(pos_))) ++pos_;
  }

  std::string_view sql_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view sql) { return Lexer(sql).run(); }

// Changes a to z only, whatever the locale, so UTF-8 bytes and the length stay as they are.
std::string to_upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

TextPosition position_of(std::string_view sql, std::size_t offset) {
  TextPosition position{1, 1};
  for (std::size_t i = 0; i < offset && i < sql.size(); ++i) {
    if (sql[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else {
      ++position.column;
    }
  }
  return position;
}

}  // namespace veltrin::db
