/*
 * Works on tokens and not on raw text, so a keyword inside quotes or a comment is not mistaken for
 * one. The tokens must come from the same text that is passed along, because their offsets are
 * used to cut and report it. parse_block() reads a block by recursive descent: steps hold
 * branches, branches hold calls, calls hold arguments, and all the readers advance one shared
 * position. Placeholders are numbered on the way, and a token that does not fit ends the parse in
 * fail(). The result only describes the calls; nothing is run here.
 */
#include "core/db/sandbox/sandbox_statements.h"

#include <charconv>
#include <cstdlib>
#include <map>

namespace veltrin::db {

// Word tokens arrive in upper case, so plain comparison is enough. A statement that starts with a
// parenthesis or a quoted name is Unknown.
StatementKind classify_statement(const std::vector<Token>& tokens) {
  if (tokens.empty() || tokens.front().kind != Token::Kind::Word) return StatementKind::Unknown;
  const std::string& word = tokens.front().text;
  if (word == "BEGIN" || word == "DECLARE") return StatementKind::Block;
  if (word == "CREATE" || word == "ALTER" || word == "DROP") return StatementKind::Ddl;
  if (word == "SELECT" || word == "WITH") return StatementKind::Query;
  if (word == "INSERT" || word == "UPDATE" || word == "DELETE") return StatementKind::Dml;
  return StatementKind::Unknown;
}

// Copies the text between matches unchanged and puts the quoted name in place of each match. For
// the user PMS, "SELECT USER, r.USER FROM r" becomes "SELECT 'PMS', r.USER FROM r": after a dot
// the word is a column's name and stays.
std::string replace_user_keyword(std::string_view sql, const std::vector<Token>& tokens,
                                 const std::string& user) {
  std::string quoted_user = "'";
  // A quote within the name is doubled, or it would end the literal early.
  for (char c : user) quoted_user += c == '\'' ? std::string("''") : std::string(1, c);
  quoted_user += "'";
  std::string result;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    bool qualified = i > 0 && tokens[i - 1].is_symbol('.');
    if (!tokens[i].is_word("USER") || qualified) continue;
    result.append(sql.substr(copied, tokens[i].offset - copied));
    result += quoted_user;
    copied = tokens[i].offset + tokens[i].length;
  }
  result.append(sql.substr(copied));
  return result;
}

bool is_statement_end(std::string_view text) {
  for (const Token& token : tokenize(text)) {
    if (!token.is_symbol(';')) return false;
  }
  return true;
}

namespace {

Value number_literal(const std::string& text, bool negative) {
  // The sign is joined before the conversion so that the lowest 64-bit integer,
  // -9223372036854775808, still fits; its digits alone would overflow.
  std::string signed_text = negative ? "-" + text : text;
  if (text.find_first_of(".eE") == std::string::npos) {
    std::int64_t integer = 0;
    auto [end, error] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), integer);
    if (error == std::errc() && end == signed_text.data() + signed_text.size()) return integer;
  }
  // Takes numbers with a point or exponent, and integers beyond 64 bits, which become an
  // approximate double.
  return std::strtod(signed_text.c_str(), nullptr);
}

// Good for one run(): the position and the placeholder numbers are not set back. It refers to the
// caller's text and tokens, which must outlive it.
class BlockParser {
 public:
  BlockParser(std::string_view sql, const std::vector<Token>& tokens)
      : sql_(sql), tokens_(tokens) {}

  Block run() {
    // Comes first so that an open quote is reported as ORA-01756 and not as whatever shape error
    // it causes later.
    check_strings_terminated();
    expect_word("BEGIN");
    while (pos_ < tokens_.size() && !current().is_word("END")) block_.steps.push_back(read_step());
    // A block needs at least one step; "BEGIN END;" fails at END.
    if (block_.steps.empty()) fail();
    expect_word("END");
    accept_symbol(';');
    if (pos_ != tokens_.size()) fail();
    block_.bind_count = bind_indexes_.size();
    return block_;
  }

 private:
  const Token& current() const { return tokens_[pos_]; }

  [[noreturn]] void fail() const {
    bool at_end = pos_ >= tokens_.size();
    TextPosition where = position_of(sql_, at_end ? sql_.size() : current().offset);
    std::string symbol =
        at_end ? "end-of-file" : std::string(sql_.substr(current().offset, current().length));
    throw DatabaseError("ORA-06550: line " + std::to_string(where.line) + ", column " +
                        std::to_string(where.column) + ": PLS-00103: Encountered the symbol \"" +
                        symbol + "\"");
  }

  void check_strings_terminated() const {
    for (const Token& token : tokens_) {
      if (!token.terminated)
        throw DatabaseError("ORA-01756: quoted string not properly terminated");
    }
  }

  bool accept_symbol(char c) {
    if (pos_ >= tokens_.size() || !current().is_symbol(c)) return false;
    ++pos_;
    return true;
  }

  void expect_symbol(char c) {
    if (!accept_symbol(c)) fail();
  }

  void expect_word(std::string_view word) {
    if (pos_ >= tokens_.size() || !current().is_word(word)) fail();
    ++pos_;
  }

  const Token& take(Token::Kind kind) {
    if (pos_ >= tokens_.size() || current().kind != kind) fail();
    return tokens_[pos_++];
  }

  bool at_word(std::string_view word) const { return pos_ < tokens_.size() && current().is_word(word); }

  BlockStep read_step() {
    // A plain call becomes a single branch without a condition, so whoever walks the steps can
    // treat both forms alike.
    if (!at_word("IF")) return {{Branch{std::nullopt, {read_call()}}}};
    BlockStep step;
    do {
      ++pos_;  // IF or ELSIF
      Condition condition = read_condition();
      expect_word("THEN");
      step.branches.push_back({std::move(condition), read_calls()});
    } while (at_word("ELSIF"));
    if (at_word("ELSE")) {
      ++pos_;
      step.branches.push_back({std::nullopt, read_calls()});
    }
    expect_word("END");
    expect_word("IF");
    expect_symbol(';');
    return step;
  }

  Condition read_condition() {
    // The left side is read first, which numbers its placeholders before those on the right. Both
    // sides are plain values: TO_DATE fails here.
    Condition condition{read_value(), {}};
    expect_symbol('=');
    condition.right = read_value();
    return condition;
  }

  // The calls of one branch: at least one, up to its ELSIF, ELSE or END.
  std::vector<ProcedureCall> read_calls() {
    std::vector<ProcedureCall> calls;
    do {
      calls.push_back(read_call());
    } while (!at_word("ELSIF") && !at_word("ELSE") && !at_word("END") && pos_ < tokens_.size());
    return calls;
  }

  ProcedureCall read_call() {
    ProcedureCall call;
    call.position = position_of(sql_, current().offset);
    call.name = take(Token::Kind::Word).text;
    // With a schema, as in pms.m_vnputrate, the first word is overwritten and only the procedure's
    // name is kept.
    if (accept_symbol('.')) call.name = take(Token::Kind::Word).text;
    // The parentheses are optional; a bare name gives a call without arguments.
    if (accept_symbol('(')) read_arguments(call.arguments);
    expect_symbol(';');
    return call;
  }

  void read_arguments(std::vector<CallArgument>& arguments) {
    // An empty list is settled here, because after this point each comma must be followed by an
    // argument: "(1,)" fails at the closing parenthesis.
    if (accept_symbol(')')) return;
    do {
      arguments.push_back(read_argument());
    } while (accept_symbol(','));
    expect_symbol(')');
  }

  CallArgument read_argument() {
    if (pos_ >= tokens_.size() || !current().is_word("TO_DATE")) return read_value();
    ++pos_;
    expect_symbol('(');
    // Read as a plain value, so TO_DATE cannot be nested. The format after it must be a string
    // literal, not a placeholder.
    CallArgument argument = read_value();
    expect_symbol(',');
    argument.date_format = take(Token::Kind::String).text;
    expect_symbol(')');
    return argument;
  }

  // Sets bind_index for a placeholder or literal for a number or text. NULL and '' set neither,
  // which leaves the literal in its default state. A minus sign is accepted only before a number.
  CallArgument read_value() {
    bool negative = accept_symbol('-');
    if (pos_ >= tokens_.size()) fail();
    const Token& token = current();
    CallArgument argument;
    if (token.kind == Token::Kind::Number) {
      argument.literal = number_literal(token.text, negative);
    } else if (negative) {
      fail();
    } else if (token.kind == Token::Kind::Bind) {
      argument.bind_index = bind_index(token.text);
    } else if (token.kind == Token::Kind::String) {
      if (!token.text.empty()) argument.literal = token.text;  // Oracle reads '' as NULL
    } else if (!token.is_word("NULL")) {
      fail();
    }
    ++pos_;
    return argument;
  }

  // A placeholder used twice in a block is one parameter.
  std::size_t bind_index(const std::string& name) {
    // The size before insertion is the next free number, and emplace() leaves a known name as it
    // was. The placeholders :d, :price, :D get 0, 1, 0, so bind_count is 2.
    return bind_indexes_.emplace(to_upper_ascii(name), bind_indexes_.size()).first->second;
  }

  std::string_view sql_;
  const std::vector<Token>& tokens_;
  std::size_t pos_ = 0;
  Block block_;
  std::map<std::string, std::size_t> bind_indexes_;
};

}  // namespace

Block parse_block(std::string_view sql, const std::vector<Token>& tokens) {
  // The block holds its own copies of names and texts, so it may outlive `sql` and `tokens`.
  return BlockParser(sql, tokens).run();
}

}  // namespace veltrin::db
