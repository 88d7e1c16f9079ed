/*
 * Reads the head of a DDL statement in one forward pass over its tokens. The first word picks the
 * reader, which moves a shared position past the type and the name and fills a DdlCommand; what
 * follows is looked at only for a constraint. The helpers step over a token only when it matches,
 * so the order of their calls is the grammar.
 */
#include "core/db/sandbox/sandbox_ddl.h"

#include "core/db/driver/driver.h"

namespace veltrin::db {

namespace {

constexpr std::string_view kObjectTypes[] = {"TABLE",    "VIEW",      "SEQUENCE",
                                             "FUNCTION", "PROCEDURE", "TRIGGER"};

// Words that may stand between CREATE [OR REPLACE] and the object type.
constexpr std::string_view kCreateModifiers[] = {
    "EDITIONABLE", "NONEDITIONABLE", "EDITIONING", "FORCE", "NO", "GLOBAL", "TEMPORARY"};

template <std::size_t N>
bool contains(const std::string_view (&words)[N], const std::string& word) {
  for (std::string_view candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

// Serves a single run(), since the position only moves forward. It keeps a reference to the
// tokens, which must outlive it; parse_ddl uses it as a temporary within one expression.
class DdlParser {
 public:
  explicit DdlParser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  DdlCommand run() {
    const std::string& verb = take_word();
    if (verb == "CREATE") return read_create();
    if (verb == "ALTER") return read_alter();
    // Whatever is neither CREATE nor ALTER is read as DROP, so the caller must have checked the
    // first word.
    return read_drop();
  }

 private:
  bool at_end() const { return pos_ >= tokens_.size(); }
  bool peek_word(std::string_view word, std::size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() && tokens_[pos_ + ahead].is_word(word);
  }
  bool accept_word(std::string_view word) {
    if (!peek_word(word)) return false;
    ++pos_;
    return true;
  }
  // Gives an empty string, without moving, at the end or at a token that is not a plain word;
  // callers test for that. The reference is to a token or to the static, so it stays valid after
  // the call.
  const std::string& take_word() {
    static const std::string none;
    if (at_end() || tokens_[pos_].kind != Token::Kind::Word) return none;
    return tokens_[pos_++].text;
  }

  [[noreturn]] void unsupported(const std::string& what) const {
    throw DatabaseError("ORA-00900: invalid SQL statement (the PMS sandbox does not run " + what +
                        ")");
  }

  std::string read_object_type(const std::string& verb) {
    std::string type = take_word();
    if (!contains(kObjectTypes, type))
      unsupported(verb + " " + (type.empty() ? "this statement" : type));
    return type;
  }

  DdlCommand read_create() {
    bool or_replace = accept_word("OR") && accept_word("REPLACE");
    while (!at_end() && contains(kCreateModifiers, tokens_[pos_].text)) ++pos_;
    DdlCommand command{or_replace ? DdlAction::CreateOrReplace : DdlAction::Create,
                       read_object_type("CREATE"),
                       {},
                       std::nullopt};
    // Tested before the name is read, so CREATE OR REPLACE TABLE with nothing after it gives
    // ORA-00922 and not a missing name.
    if (or_replace && (command.object_type == "TABLE" || command.object_type == "SEQUENCE")) {
      throw DatabaseError("ORA-00922: missing or invalid option");
    }
    command.object = read_object_name(command.object_type);
    if (command.object_type == "TABLE") command.constraint = find_inline_primary_key();
    return command;
  }

  DdlCommand read_alter() {
    if (!accept_word("TABLE")) unsupported("ALTER " + take_word());
    DdlCommand command{DdlAction::AlterTable, "TABLE", read_object_name("TABLE"), std::nullopt};
    // Other forms, such as MODIFY, give a command without a constraint, for which alter_table only
    // makes its checks.
    if (accept_word("ADD")) command.constraint = read_added_constraint();
    return command;
  }

  DdlCommand read_drop() {
    std::string type = read_object_type("DROP");
    return DdlCommand{DdlAction::Drop, type, read_object_name(type), std::nullopt};
  }

  // `object_type` does not affect what is read; it only chooses the error for a missing name.
  std::string read_identifier(const std::string& object_type) {
    if (!at_end() && tokens_[pos_].kind == Token::Kind::QuotedName) {
      // An empty name must not get through, because elsewhere an empty string means that no schema
      // or no constraint name was given.
      if (tokens_[pos_].text.empty())
        throw DatabaseError("ORA-01741: illegal zero-length identifier");
      return tokens_[pos_++].text;
    }
    std::string word = take_word();
    if (!word.empty()) return word;
    if (object_type == "FUNCTION" || object_type == "PROCEDURE") {
      throw DatabaseError("ORA-04050: invalid or missing procedure, function, or package name");
    }
    throw DatabaseError("ORA-00903: invalid table name");
  }

  ObjectName read_object_name(const std::string& object_type) {
    ObjectName object{"", read_identifier(object_type)};
    if (!at_end() && tokens_[pos_].is_symbol('.')) {
      ++pos_;
      // Only the dot shows that the first identifier was a schema: for A.T, the name A moves to
      // `schema` and T is read as the name.
      object.schema = object.name;
      object.name = read_identifier(object_type);
    }
    return object;
  }

  // PRIMARY KEY anywhere in the table's definition, named by a CONSTRAINT
  // clause right before it.
  std::optional<ConstraintDefinition> find_inline_primary_key() {
    for (; pos_ + 1 < tokens_.size(); ++pos_) {
      if (!peek_word("PRIMARY") || !peek_word("KEY", 1)) continue;
      // In CONSTRAINT PK_T PRIMARY KEY the position is at PRIMARY, so PK_T is one token back and
      // CONSTRAINT two. In ID NUMBER PRIMARY KEY the token two back is ID, so the name stays empty
      // and add_constraint makes one up.
      bool named = pos_ >= 2 && tokens_[pos_ - 2].is_word("CONSTRAINT");
      return ConstraintDefinition{named ? tokens_[pos_ - 1].text : "", 'P'};
    }
    return std::nullopt;
  }

  std::optional<ConstraintDefinition> read_added_constraint() {
    std::string name;
    if (accept_word("CONSTRAINT")) name = read_identifier("CONSTRAINT");
    if (accept_word("PRIMARY") && accept_word("KEY")) return ConstraintDefinition{name, 'P'};
    if (accept_word("UNIQUE")) return ConstraintDefinition{name, 'U'};
    if (accept_word("FOREIGN") && accept_word("KEY")) return ConstraintDefinition{name, 'R'};
    if (accept_word("CHECK")) return ConstraintDefinition{name, 'C'};
    // A name proves that a constraint was meant, so an unknown kind is an error. Without one, ADD
    // may introduce something else, such as a column, and no constraint is reported.
    if (!name.empty()) unsupported("this kind of constraint");
    return std::nullopt;
  }

  const std::vector<Token>& tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

DdlCommand parse_ddl(const std::vector<Token>& tokens) { return DdlParser(tokens).run(); }

}  // namespace veltrin::db
