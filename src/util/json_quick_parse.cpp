/*
 * Parses JSON text by recursive descent, straight from the caller's bytes into an ordered_json
 * value. parse() runs one Reader, whose cursor only moves forward; each method consumes what it
 * recognises and returns false at the first thing it does not take, which ends the whole parse.
 * Finished members and elements wait on stacks shared by all nesting levels, and each object or
 * array takes its own top part of them when it closes. A false result covers both invalid text and
 * valid text left to the general parser.
 */
#include "util/json_quick_parse.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veltrin::json_quick {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

// The bytes that stand for themselves inside a string.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up stay false so that string() sends them to utf8_sequence(); control
  // characters, the quote and the backslash stay false because they end a plain run.
  for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// Recursive descent over the text. Members and elements gather on stacks
// shared by every level, so that each object and array is allocated once at
// its final size instead of growing member by member.
class Reader {
 public:
  // Keeps pointers into `text` and no copy, so the text must outlive the Reader.
  explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool document(Json& out) {
    skip_blanks();
    if (!value(out, 0)) return false;
    skip_blanks();
    // Only blanks may follow the value: "1 2" reads the 1 and then fails here.
    return at_ == end_;
  }

 private:
  bool value(Json& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        // Bounds the recursion, and so the stack used. The outermost value has depth 0, so with
        // kMaxDepth at 100 a hundred nested arrays are read and the next one inside is refused.
        return depth < kMaxDepth && object(out, depth + 1);
      case '[':
        return depth < kMaxDepth && array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", Json(true), out);
      case 'f':
        return literal("false", Json(false), out);
      case 'n':
        return literal("null", Json(), out);
      default:
        return number(out);
    }
  }

  bool object(Json& out, int depth) {
    ++at_;  // '{'
    // Entries below `first` belong to the enclosing objects. In {"a":1,"b":{"c":2}} the inner
    // object starts at 1, above "a", takes "c" and cuts the stack back to 1 before "b" is pushed.
    std::size_t first = keys_.size();
    bool read = members(depth);
    if (read) {
      out = Json::object();
      // Bound to the plain vector beneath the ordered map, so adding a member does not search for
      // its key again; members() has already refused repeated keys.
      Members& members = out.get_ref<Json::object_t&>();
      members.reserve(keys_.size() - first);
      for (std::size_t i = first; i < keys_.size(); ++i)
        members.emplace_back(std::move(keys_[i]), std::move(member_values_[i]));
    }
    // Drops the moved-from entries but keeps the stack's capacity for later objects. The enclosing
    // object relies on finding its own entries on top again.
    keys_.resize(first);
    member_values_.resize(first);
    return read;
  }

  bool members(int depth) {
    std::size_t first = keys_.size();
    skip_blanks();
    if (take('}')) return true;
    while (true) {
      std::string key;
      if (!string(key)) return false;
      // The general parser decides what a repeated key means.
      for (std::size_t i = first; i < keys_.size(); ++i)
        if (keys_[i] == key) return false;
      skip_blanks();
      if (!take(':')) return false;
      skip_blanks();
      Json member;
      if (!value(member, depth)) return false;
      // Key and value are pushed together, and only after the value is complete. Pushing the key
      // earlier would leave keys_ one longer than member_values_ while a nested object is read,
      // and its single `first` would no longer fit both stacks.
      keys_.push_back(std::move(key));
      member_values_.push_back(std::move(member));
      skip_blanks();
      if (take('}')) return true;
      if (!take(',')) return false;
      // A key must follow the comma, so {"a":1,} fails when string() meets the brace.
      skip_blanks();
    }
  }

  bool array(Json& out, int depth) {
    ++at_;  // '['
    // Same scheme as object(): nested arrays push above `first` and cut back to it before their
    // own value is pushed here.
    std::size_t first = elements_.size();
    bool read = elements(depth);
    if (read) {
      out = Json::array();
      Json::array_t& elements = out.get_ref<Json::array_t&>();
      elements.reserve(elements_.size() - first);
      for (std::size_t i = first; i < elements_.size(); ++i)
        elements.push_back(std::move(elements_[i]));
    }
    elements_.resize(first);
    return read;
  }

  bool elements(int depth) {
    skip_blanks();
    if (take(']')) return true;
    while (true) {
      Json element;
      // After a comma a closing bracket is no value, so [1,] ends in number(), which finds no
      // digit.
      if (!value(element, depth)) return false;
      elements_.push_back(std::move(element));
      skip_blanks();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_blanks();
    }
  }

  // A string at `at_` into `out`: plain runs copied whole, the short escapes
  // decoded, UTF-8 held to the same ranges as the general parser.
  bool string(std::string& out) {
    if (!take('"')) return false;
    // `run` marks the first byte not yet copied. For ab\ncd the run "ab" is copied at the
    // backslash, the line feed is added by escape(), and a new run starts at "cd".
    const char* run = at_;
    while (at_ != end_) {
      auto byte = static_cast<unsigned char>(*at_);
      if (kPlain[byte]) {
        ++at_;
      } else if (byte == '"') {
        // Without escapes the string is built once at the length of the run, where append could
        // reserve more than needed.
        if (out.empty()) {
          out = std::string(run, at_);
        } else {
          out.append(run, at_);
        }
        ++at_;
        return true;
      } else if (byte == '\\') {
        out.append(run, at_);
        if (!escape(out)) return false;
        run = at_;
      } else if (byte < 0x80) {
        return false;  // a control character
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }

  bool escape(std::string& out) {
    // Enters with the cursor on the backslash and, on success, leaves it just past the escaped
    // character.
    if (++at_ == end_) return false;
    char decoded = 0;
    switch (*at_) {
      case '"':
      case '\\':
      case '/':
        decoded = *at_;
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      default:
        return false;  // \u and anything else: the general parser's
    }
    out.push_back(decoded);
    ++at_;
    return true;
  }

  // One multi-byte character: the lead byte's range fixes the range of the
  // first continuation byte (no overlong forms, no surrogates, nothing past
  // U+10FFFF); the others are 80..BF.
  bool utf8_sequence() {
    auto lead = static_cast<unsigned char>(*at_);
    unsigned char low = 0x80, high = 0xBF;
    int continuations = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The remaining count includes the lead byte: a lead with two continuations needs three bytes,
    // so two left are refused before anything past the end is read.
    if (end_ - at_ <= continuations) return false;
    for (int i = 1; i <= continuations; ++i) {
      auto byte = static_cast<unsigned char>(at_[i]);
      // For ED A0 80, which would be the surrogate U+D800, the upper limit is 9F and A0 is
      // refused.
      if (byte < low || byte > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    at_ += continuations + 1;
    return true;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(Json& out) {
    const char* start = at_;
    take('-');
    // A leading zero ends the whole part, so in 012 the number is 0 and the caller then fails on
    // the 1, which is neither a comma, a closing bracket nor the end.
    if (take('0')) {
    } else if (!digits()) {
      return false;
    }
    bool whole = true;
    if (take('.')) {
      whole = false;
      if (!digits()) return false;
    }
    if (take('e') || take('E')) {
      whole = false;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    // The sign alone picks the type: 5 becomes unsigned and -5 signed, the kinds the general
    // parser gives.
    if (whole)
      return *start == '-' ? integer<std::int64_t>(start, out) : integer<std::uint64_t>(start, out);
    double number = 0;
    auto [end, error] = std::from_chars(start, at_, number);
    // A value outside the range of double, such as 1e400, comes back as an error and is left to
    // the general parser.
    if (error != std::errc() || end != at_ || !std::isfinite(number)) return false;
    out = Json(number);
    return true;
  }

  template <typename Integer>
  bool integer(const char* start, Json& out) {
    Integer number = 0;
    auto [end, error] = std::from_chars(start, at_, number);
    if (error != std::errc() || end != at_) return false;  // beyond 64 bits
    out = Json(number);
    return true;
  }

  bool digits() {
    const char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    // At least one digit is required, which is what refuses "1." and "1e".
    return at_ != start;
  }

  bool literal(std::string_view word, Json value, Json& out) {
    // The length is compared first so that the view never reaches past the end of the text.
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    out = std::move(value);
    return true;
  }

  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  void skip_blanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  const char* at_;
  const char* end_;
  // Runs in step with member_values_: the same index holds a member's key and its value.
  std::vector<std::string> keys_;
  std::vector<Json> member_values_;
  std::vector<Json> elements_;
};

}  // namespace

std::optional<nlohmann::ordered_json> parse(std::string_view text) {
  Json value;
  // A half-built value is dropped on failure. On success it owns copies of its strings, so `text`
  // need not outlive the call.
  if (!Reader(text).document(value)) return std::nullopt;
  return value;
}

}  // namespace veltrin::json_quick
