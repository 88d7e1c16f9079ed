/*
 * Gives a SQLite connection Oracle-style SQL functions: a regular expression replace built on
 * PCRE2 and a lookup of a day's rates as JSON. SQLite calls a wrapper, which runs the function's
 * body and turns a thrown exception into an SQL error. The body reads its arguments as text, with
 * '' taken as NULL, and hands SQLite its own copy of the result. For a replace, the Oracle
 * replacement text is first translated to PCRE2's syntax, and the compiled pattern may be kept
 * between rows.
 */
#include "core/db/sandbox/sandbox_functions.h"

// Must stand before the include: pcre2.h uses it to map the unsuffixed names, such as
// pcre2_compile, to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/db/driver/driver.h"
#include "core/db/sandbox/sandbox_dates.h"
#include "core/db/sandbox/sandbox_price_json.h"
#include "core/db/sandbox/sandbox_sqlite.h"

namespace veltrin::db {

namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// The text of an argument; nothing for NULL and for '', which Oracle reads as NULL.
std::optional<std::string> text_argument(sqlite3_value* value) {
  // The text is fetched before the size, because fetching may convert the value (a number, say)
  // and the size must be that of the converted UTF-8 text.
  const unsigned char* text = sqlite3_value_text(value);
  int size = sqlite3_value_bytes(value);
  if (text == nullptr || size == 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), size);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, as `text` is gone once the SQL function returns.
void result_text_or_null(sqlite3_context* context, const std::string& text) {
  if (text.empty()) return sqlite3_result_null(context);
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

[[noreturn]] void raise_regex_error(int code) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  throw DatabaseError(std::string("ORA-12722: regular expression internal error (") +
                      reinterpret_cast<const char*>(message) + ")");
}

// UCP makes classes such as \w and \d follow Unicode. MATCH_INVALID_UTF lets a subject with broken
// UTF-8 be searched instead of failing; a pattern with broken UTF-8 still raises.
Code compile(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) raise_regex_error(error);
  return Code(code);
}

// Oracle's \1 becomes PCRE2's ${1}; a literal $ is doubled.
std::string pcre2_replacement(const std::string& oracle) {
  std::string result;
  for (std::size_t i = 0; i < oracle.size(); ++i) {
    // A backslash at the very end sees '\0' here and is copied as an ordinary character.
    char next = i + 1 < oracle.size() ? oracle[i + 1] : '\0';
    if (oracle[i] == '\\' && next >= '0' && next <= '9') {
      // The braces end the group number after one digit, so \10 becomes ${1}0, group 1 followed by
      // a zero, not group 10.
      result += std::string("${") + next + "}";
      ++i;
    } else if (oracle[i] == '\\' && next == '\\') {
      result += '\\';
      ++i;
    } else {
      result += oracle[i] == '$' ? std::string("$$") : std::string(1, oracle[i]);
    }
  }
  return result;
}

// Returns the number of replacements or a negative PCRE2 error. `length` goes in as the room in
// `output` and comes back as the length written or, with PCRE2_ERROR_NOMEMORY, as the room needed.
int substitute(const pcre2_code* code, const std::string& subject, const std::string& replacement,
               std::string& output, PCRE2_SIZE& length) {
  length = output.size();
  return pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                          PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr,
                          nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                          replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()),
                          &length);
}

// Every match replaced; a first try whose output is too small tells the size needed.
std::string replace_all(const pcre2_code* code, const std::string& subject,
                        const std::string& replacement) {
  std::string output(subject.size() + 64, '\0');
  PCRE2_SIZE length = 0;
  int rc = substitute(code, subject, replacement, output, length);
  if (rc == PCRE2_ERROR_NOMEMORY) {
    // The size needed counts a closing zero, the length after success does not. A subject of 10
    // bytes gets 74 bytes of room; a result of 100 bytes then asks for 101, and the second call
    // reports 100.
    output.resize(length);
    rc = substitute(code, subject, replacement, output, length);
  }
  if (rc < 0) raise_regex_error(rc);
  output.resize(length);
  return output;
}

// The compiled pattern stays with the statement while the pattern argument is constant.
std::string regexp_replace_text(sqlite3_context* context, const std::string& source,
                                sqlite3_value* pattern_value, const std::string& replacement) {
  // Slot 1 is the pattern's argument position, which ties the kept code to that argument. SQLite
  // may drop the entry at any time, so a miss is normal and just compiles again.
  auto* cached = static_cast<pcre2_code*>(sqlite3_get_auxdata(context, 1));
  if (cached != nullptr) return replace_all(cached, source, replacement);
  Code code = compile(*text_argument(pattern_value));
  // The replacement runs before the code is handed over: sqlite3_set_auxdata may free it at once,
  // after which the pointer could not be used.
  std::string result = replace_all(code.get(), source, replacement);
  sqlite3_set_auxdata(context, 1, code.release(),
                      [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
  return result;
}

void regexp_replace(sqlite3_context* context, int argc, sqlite3_value** argv) {
  std::optional<std::string> source = text_argument(argv[0]);
  if (!source) return sqlite3_result_null(context);
  // An absent pattern is dealt with here, which is why regexp_replace_text can dereference the
  // pattern's text unchecked.
  if (!text_argument(argv[1])) return result_text_or_null(context, *source);
  std::string replacement = argc == 3 ? text_argument(argv[2]).value_or("") : "";
  result_text_or_null(
      context, regexp_replace_text(context, *source, argv[1], pcre2_replacement(replacement)));
}

void price_json(sqlite3_context* context, int, sqlite3_value** argv) {
  std::optional<std::string> day = text_argument(argv[0]);
  if (!day) return sqlite3_result_null(context);
  std::optional<std::string> json =
      price_json_for_day(sqlite3_context_db_handle(context), read_oracle_date(*day, "dd.mm.yyyy"));
  if (!json) return sqlite3_result_null(context);
  sqlite3_result_text64(context, json->data(), json->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Errors become SQLite errors carrying the ORA- text; no exception crosses into SQLite.
template <void (*Function)(sqlite3_context*, int, sqlite3_value**)>
void guarded(sqlite3_context* context, int argc, sqlite3_value** argv) {
  try {
    Function(context, argc, argv);
  } catch (const std::exception& error) {
    // SQLite copies the message, so it may outlive the exception; -1 means it ends at its zero
    // byte.
    sqlite3_result_error(context, error.what(), -1);
  }
}

void create_function(sqlite3* db, const char* name, int arguments, int flags,
                     void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  if (sqlite3_create_function_v2(db, name, arguments, SQLITE_UTF8 | flags, nullptr, function,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
    raise_sqlite_error(db);
  }
}

}  // namespace

void register_sandbox_functions(sqlite3* db) {
  create_function(db, "regexp_replace", 2, SQLITE_DETERMINISTIC, guarded<regexp_replace>);
  create_function(db, "regexp_replace", 3, SQLITE_DETERMINISTIC, guarded<regexp_replace>);
  // Not marked deterministic: the result depends on the rate tables and changes when they do.
  create_function(db, "m_qxpricejson", 1, 0, guarded<price_json>);
}

}  // namespace veltrin::db
