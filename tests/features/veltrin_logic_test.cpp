/*
 * Follows a price document from its text to the rows it leaves. parse_json_data() turns the text
 * into a value, validate_price_data() judges a single entry, build_plsql() lists the procedure
 * calls of the entries, and process_prices() runs them through an OracleWrapper as one
 * transaction. The first tests need no database; the later ones load into the sandbox file
 * `pms.db` in a temporary folder and read it back over a separate SQLite connection. They delete
 * or damage that file, send an impossible date or cut the connection, and expect a failed document
 * to leave no rows and the same wrapper to load the next one.
 */
#include "features/veltrin_logic.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// The part after the colon is the sandbox file, and it has to match the `pms.db` that the helpers
// and tests below open directly.
const std::string kConnectString = "scott/tiger@sandbox:pms.db";

// The example document: one guest with two child rates, then two guests.
const char* const kExample = R"({"prices": [
  {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 100, "guests": 1,
   "children_rates": [{"price": 30, "age_category": "C1"}, {"price": 20, "age_category": "C2"}]},
  {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 150, "guests": 2}]})";

// A call as "procedure price guests-or-age", enough to compare order and values.
std::string shown(const PriceCall& call) {
  std::string text = call.procedure == PriceProcedure::m_vnputrate ? "put" : "child";
  // A value matches one of the three kinds and is printed once. A double is printed with six
  // decimals, so 9.5 becomes 9.500000 and a real 1 can be told from a whole one, but the text "9"
  // and the number 9 look alike.
  for (const db::Value& value : call.params) {
    text += " ";
    if (auto* number = std::get_if<std::int64_t>(&value)) text += std::to_string(*number);
    if (auto* real = std::get_if<double>(&value)) text += std::to_string(*real);
    if (auto* word = std::get_if<std::string>(&value)) text += *word;
  }
  return text;
}

// Takes the list of entries, not the whole document around it, and lets an exception of
// build_plsql() through to the test.
std::vector<std::string> calls_of(const std::string& prices) {
  std::vector<std::string> shown_calls;
  for (const PriceCall& call : build_plsql(Json::parse(prices))) shown_calls.push_back(shown(call));
  return shown_calls;
}

// Every row of a price table, ordered, as "date|category|ratecode|guests-or-age|price".
std::string rows_of(const std::string& table) {
  // The two tables differ in their last key column: rates are kept by number of guests, child
  // rates by age category.
  const char* key = table == "pms_rates" ? "guests" : "age_category";
  // Sorting by the joined text makes the result independent of the order in which the rows were
  // written. A table without rows gives an empty text, which the tests of failed loads rely on.
  return test::RawSqlite("pms.db").scalar_text(
      std::string("SELECT group_concat(r, ';') FROM (SELECT rate_date || '|' || category || '|' || "
                  "ratecode || '|' || ") +
      key + " || '|' || price AS r FROM " + table + " ORDER BY r)");
}

// An entry for one guest makes two put calls with the same price, first for 0 guests and then for
// 1, followed by its child rates. Two guests make a single put call.
TEST(BuildPlsqlTest, EachEntryGivesItsCallsInOrder) {
  EXPECT_THAT(calls_of(Json::parse(kExample)["prices"].dump()),
              ElementsAre("put 2025-03-01 DBL BAR 100 0", "put 2025-03-01 DBL BAR 100 1",
                          "child 2025-03-01 DBL BAR 30 C1", "child 2025-03-01 DBL BAR 20 C2",
                          "put 2025-03-01 DBL BAR 150 2"));
  struct Case {
    const char* entry;
    std::vector<std::string> calls;
  };
  // The edge cases of that doubling: a real 1.0 counts as one guest and is doubled, with the
  // second call keeping the real value, while the text "1" is passed on as it stands and gives one
  // call. An empty `children_rates` list adds no call.
  for (const Case& c : {
           Case{R"({"date": "d", "category": "c", "ratecode": "r", "price": 9.5, "guests": 0})",
                {"put d c r 9.500000 0"}},
           Case{R"({"date": "d", "category": "c", "ratecode": "r", "price": 9, "guests": 3,
                    "children_rates": []})",
                {"put d c r 9 3"}},
           Case{R"({"date": "d", "category": "c", "ratecode": "r", "price": 9, "guests": 1.0})",
                {"put d c r 9 0", "put d c r 9 1.000000"}},
           Case{R"({"date": "d", "category": "c", "ratecode": "r", "price": "9", "guests": "1"})",
                {"put d c r 9 1"}},
       }) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(calls_of(std::string("[") + c.entry + "]"), c.calls);
  }
}

TEST(BuildPlsqlTest, FaultsNameTheFirstMissingKeyOrTheMalformedPart) {
  struct Case {
    const char* prices;
    const char* logged;
  };
  // An entry that lacks several keys names just the first of them: the first case has no date,
  // ratecode or guests and reports the date. Numbers have to fit a signed 64-bit integer, whose
  // largest value is 9223372036854775807; the `guests` case is one above that, and the `price`
  // case is the largest unsigned 64-bit value.
  for (const Case& c : {
           Case{R"([{"category": "c", "price": 1}])",
                "[VELTRIN] Missing required field in price data: 'date'"},
           Case{R"([{"date": "d", "category": "c", "ratecode": "r", "guests": 1}])",
                "[VELTRIN] Missing required field in price data: 'price'"},
           Case{R"([{"date": "d", "category": "c", "ratecode": "r", "price": 1, "guests": 1,
                     "children_rates": [{"price": 5}]}])",
                "[VELTRIN] Missing required field in price data: 'age_category'"},
           Case{R"(["entry"])",
                "[VELTRIN] Error building PL/SQL block: price entry 1 is not an object"},
           Case{R"([{"date": "d", "category": "c", "ratecode": "r", "price": 1, "guests": 1,
                     "children_rates": {}}])",
                "[VELTRIN] Error building PL/SQL block: children_rates of price entry 1 is not a "
                "list"},
           Case{R"([{"date": "d", "category": "c", "ratecode": "r", "price": [1], "guests": 1}])",
                "[VELTRIN] Error building PL/SQL block: 'price' must be a number or a text, not "
                "array"},
           Case{R"([{"date": "d", "category": "c", "ratecode": "r",
                     "price": 18446744073709551615, "guests": 1}])",
                "[VELTRIN] Error building PL/SQL block: 'price' 18446744073709551615 is too large "
                "for a whole number of the database"},
           Case{R"([{"date": "d", "category": "c", "ratecode": "r", "price": 1,
                     "guests": 9223372036854775808}])",
                "[VELTRIN] Error building PL/SQL block: 'guests' 9223372036854775808 is too large "
                "for a whole number of the database"},
       }) {
    SCOPED_TRACE(c.prices);
    test::LogCapture log;
    EXPECT_THROW(build_plsql(Json::parse(c.prices)), std::exception);
    // Compares the whole list of errors, so a fault that is logged twice or under a second wording
    // fails as well.
    EXPECT_THAT(log.messages("ERROR"), ElementsAre(c.logged));
  }
}

// Values are not looked at: a text as price and a null as guests pass, since the keys are there.
// What fails is a missing key, a child rate without its age category, `children_rates` that is no
// list, and an entry that is no object.
TEST(ValidatePriceDataTest, ChecksPresenceAndKindsOnly) {
  struct Case {
    const char* entry;
    bool valid;
  };
  for (const Case& c : {
           Case{R"({"date": 1, "category": 2, "ratecode": 3, "price": "x", "guests": null})", true},
           Case{R"({"date": 1, "category": 2, "ratecode": 3, "price": 4})", false},
           Case{R"({"date": 1, "category": 2, "ratecode": 3, "price": 4, "guests": 1,
                    "children_rates": [{"price": 1, "age_category": "C"}]})",
                true},
           Case{R"({"date": 1, "category": 2, "ratecode": 3, "price": 4, "guests": 1,
                    "children_rates": [{"price": 1}]})",
                false},
           Case{R"({"date": 1, "category": 2, "ratecode": 3, "price": 4, "guests": 1,
                    "children_rates": "none"})",
                false},
           Case{R"([1])", false},
       }) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(validate_price_data(Json::parse(c.entry)), c.valid);
  }
}

TEST(ParseJsonDataTest, GivesTheValueOrNothing) {
  test::LogCapture log;
  EXPECT_EQ(parse_json_data("[1, 2]"), Json::parse("[1, 2]"));
  EXPECT_EQ(parse_json_data("7"), Json(7));
  // An empty optional does not always mean a fault: the literal null gives one too, but without an
  // error in the log. The next check has to come before the broken text below is parsed, because
  // the log keeps gathering.
  EXPECT_EQ(parse_json_data("null"), std::nullopt);
  EXPECT_TRUE(log.messages("ERROR").empty());
  EXPECT_EQ(parse_json_data("{\"prices\": "), std::nullopt);
  EXPECT_TRUE(log.contains_prefix("ERROR", "[VELTRIN] JSON parsing error: "));
  // Text after the value makes the document invalid, a NUL byte included.
  EXPECT_EQ(parse_json_data(std::string_view("{\"prices\": []}\0{\"x\": 1}", 24)), std::nullopt);
  // Positions count from 0: the document fills bytes 0 to 13, so the NUL byte after it is at 14.
  EXPECT_TRUE(log.contains("ERROR", "[VELTRIN] JSON parsing error: a NUL byte at position 14"));
}

// With "]" as `closing` the text is a complete document, and with an empty one the arrays stay
// open. 1,000 brackets and the 1 are 1,001 characters, which is why the unclosed case reports
// column 1002.
std::string nested_arrays(std::size_t depth, const std::string& closing) {
  std::string text(depth, '[');
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += closing;
  return text;
}

// Which bodies are documents and which are refused, and the words of each
// refusal: the general parser's own, whichever way a body is read.
TEST(ParseJsonDataTest, AcceptsAndRefusesAsTheGeneralParserWordsIt) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> value;  // the document as one-line JSON; none when refused
    std::vector<std::string> errors;
  };
  // Shared by the syntax errors. The NUL byte and the number overflow are worded differently, so
  // their cases spell out the whole line.
  const std::string parse_error = "[VELTRIN] JSON parsing error: [json.exception.parse_error.101] ";
  // Columns count from 1, and the end of input is one past the last character: the 11 characters
  // of the cut-off text give column 12. A repeated key keeps its first place but takes the last
  // value. A whole number up to 18446744073709551615 stays whole, and one more turns it into a
  // double; 1e400 is refused, whereas 1e-400 becomes 0.0. The body with a NUL byte is built with
  // an explicit length, as a plain literal would end at that byte.
  const std::vector<Case> cases = {
      {"a price document",
       R"({"prices": [{"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 100.5,
           "guests": 2, "children_rates": [{"price": 30, "age_category": "C1"}]}]})",
       R"({"prices":[{"date":"2025-03-01","category":"DBL","ratecode":"BAR","price":100.5,"guests":2,"children_rates":[{"price":30,"age_category":"C1"}]}]})",
       {}},
      {"a closing bracket missing",
       R"({"prices": [1, 2})",
       std::nullopt,
       {parse_error + "parse error at line 1, column 17: syntax error while parsing array - "
                      "unexpected '}'; expected ']'"}},
      {"cut off",
       R"({"prices": )",
       std::nullopt,
       {parse_error + "parse error at line 1, column 12: syntax error while parsing value - "
                      "unexpected end of input; expected '[', '{', or a literal"}},
      {"a comma before the end",
       R"({"prices": [1,]})",
       std::nullopt,
       {parse_error + "parse error at line 1, column 15: syntax error while parsing value - "
                      "unexpected ']'; expected '[', '{', or a literal"}},
      {"text after the document",
       R"({"prices": []} x)",
       std::nullopt,
       {parse_error + "parse error at line 1, column 16: syntax error while parsing value - "
                      "invalid literal; last read: '\"prices\": []} x'; expected end of input"}},
      {"nothing but blanks",
       " \r\n",
       std::nullopt,
       {parse_error + "parse error at line 2, column 1: syntax error while parsing value - "
                      "unexpected end of input; expected '[', '{', or a literal"}},
      {"a key given twice",
       R"({"prices": [1], "note": "n", "prices": [2]})",
       R"({"prices":[2],"note":"n"})",
       {}},
      {"a NUL byte in a string",
       std::string("{\"prices\": [\"a\0b\"]}", 19),
       std::nullopt,
       {"[VELTRIN] JSON parsing error: a NUL byte at position 14"}},
      {"a control character in a string",
       "{\"note\": \"a\tb\"}",
       std::nullopt,
       {parse_error + "parse error at line 1, column 12: syntax error while parsing value - "
                      "invalid string: control character U+0009 (HT) must be escaped to \\u0009 "
                      "or \\t; last read: '\"a<U+0009>'"}},
      {"1,000 arrays deep", nested_arrays(1000, "]"), nested_arrays(1000, "]"), {}},
      {"1,000 arrays deep, never closed",
       nested_arrays(1000, ""),
       std::nullopt,
       {parse_error + "parse error at line 1, column 1002: syntax error while parsing array - "
                      "unexpected end of input; expected ']'"}},
      {"a whole number past 64 bits",
       R"({"price": 18446744073709551616})",
       R"({"price":1.8446744073709552e+19})",
       {}},
      {"the largest whole number",
       R"({"price": 18446744073709551615})",
       R"({"price":18446744073709551615})",
       {}},
      {"a number too large for a double",
       R"({"price": 1e400})",
       std::nullopt,
       {"[VELTRIN] Unexpected error parsing JSON: [json.exception.out_of_range.406] number "
        "overflow parsing '1e400'"}},
      {"a number too small for a double", R"({"price": 1e-400})", R"({"price":0.0})", {}},
      {"a leading zero",
       R"({"price": 012})",
       std::nullopt,
       {parse_error + "parse error at line 1, column 13: syntax error while parsing object - "
                      "unexpected number literal; expected '}'"}},
      // The log shows the byte that is no UTF-8 as U+FFFD.
      {"Latin-1, not UTF-8",
       "{\"category\": \"caf\xe9\"}",
       std::nullopt,
       {parse_error + "parse error at line 1, column 19: syntax error while parsing value - "
                      "invalid string: ill-formed UTF-8 byte; last read: '\"caf\xef\xbf\xbd\"'"}},
      {"an overlong UTF-8 form",
       "{\"category\": \"\xc0\xaf\"}",
       std::nullopt,
       {parse_error + "parse error at line 1, column 15: syntax error while parsing value - "
                      "invalid string: ill-formed UTF-8 byte; last read: '\"\xef\xbf\xbd'"}},
      {"UTF-8 Cyrillic",
       "{\"category\": \"\xd0\x94\xd0\x91\xd0\x9b\"}",
       "{\"category\":\"\xd0\x94\xd0\x91\xd0\x9b\"}",
       {}},
      {"a \\u escape",
       R"({"category": "\u0414BL"})",
       "{\"category\":\"\xd0\x94"
       "BL\"}",
       {}},
      {"a lone surrogate escape",
       R"({"category": "\ud800"})",
       std::nullopt,
       {parse_error + "parse error at line 1, column 21: syntax error while parsing value - "
                      "invalid string: surrogate U+D800..U+DBFF must be followed by "
                      "U+DC00..U+DFFF; last read: '\"\\ud800\"'"}},
      {"a byte-order mark first", "\xef\xbb\xbf{\"prices\": []}", R"({"prices":[]})", {}},
      {"the literal null", "null", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the errors compared below are those of this body alone.
    test::LogCapture log;
    std::optional<Json> document = parse_json_data(c.body);
    // Comparing the one-line text also checks the order of the keys, which ordered_json keeps as
    // they were given.
    EXPECT_EQ(document ? std::optional<std::string>(document->dump()) : std::nullopt, c.value);
    // Checked for accepted bodies too: their expected list is empty, so a document that is read
    // must not log an error on the way.
    EXPECT_EQ(log.messages("ERROR"), c.errors);
  }
}

// Loads into a sandbox in a folder of its own, over one shared wrapper.
class ProcessPricesTest : public ::testing::Test {
 protected:
  OracleEnvironment environment() {
    OracleEnvironment environment;
    environment.settings = settings;
    // Counts each opening before passing it on to the sandbox, so that tests can tell whether a
    // load touched the database at all.
    environment.open = [this](const std::string& connect_string) {
      ++connections_opened;
      return db::open_connection(connect_string);
    };
    return environment;
  }

  // Declared first so that the temporary folder is in place before the settings and the database
  // file are used. Members are destroyed in reverse order, so it also outlives the wrapper that
  // may hold that file open.
  test::TempWorkingFolder folder;
  test::LogCapture log;
  std::shared_ptr<Config> settings = std::make_shared<Config>("settings.ini");
  // Atomic because loads on several threads share the wrapper, and any of them may be the one that
  // opens a connection.
  std::atomic<int> connections_opened{0};
  // Has to follow `settings` and `connections_opened`: its initializer calls environment(), which
  // copies the first and hands out a function that counts in the second.
  OracleWrapper wrapper{kConnectString, environment()};
};

// The example document with every entry on `date`.
Json example_on(const std::string& date) {
  Json document = Json::parse(kExample);
  // The loop variable is a reference, so the date is changed in the document itself and not in a
  // copy of the entry.
  for (Json& entry : document["prices"]) entry["date"] = date;
  return document;
}

// The days that have rates in the sandbox file, in order.
std::string days_loaded() {
  return test::RawSqlite("pms.db").scalar_text(
      "SELECT group_concat(rate_date, ';') FROM (SELECT DISTINCT rate_date FROM pms_rates "
      "ORDER BY rate_date)");
}

// Overwrites the first page of `table` with bytes that are no page at all.
void damage_table(const std::string& file, const std::string& table) {
  long page_size = 0;
  long root_page = 0;
  {
    // Lives in a block of its own, so that this connection is closed before the file is
    // overwritten below.
    test::RawSqlite raw(file);
    page_size = std::stol(raw.scalar_text("PRAGMA page_size"));
    root_page = std::stol(
        raw.scalar_text("SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'"));
  }
  // Opened for reading and writing together, because opening for output alone would empty the
  // file.
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  // SQLite numbers its pages from 1, so page 2 of a file with 4096-byte pages starts at byte 4096.
  bytes.seekp((root_page - 1) * page_size);
  bytes << std::string(static_cast<std::size_t>(page_size), '\xff');
}

TEST_F(ProcessPricesTest, ADeletedOrReplacedSandboxFileIsNoticedBeforeTheNextDocument) {
  // The test removes and replaces a file that the wrapper still holds open, which not every
  // platform allows.
  if (!test::open_files_can_be_replaced()) GTEST_SKIP() << test::kOpenFilesStayReason;
  ASSERT_TRUE(process_prices(example_on("2025-03-01"), wrapper));
  wrapper.disconnect();  // so that the file alone holds everything
  // The copy holds 1 March alone. 2 March goes into the file that is deleted next, and 3 March
  // into the new file that the rename replaces, so 1 and 4 March are what the last check has to
  // find.
  std::filesystem::copy_file("pms.db", "good.db");
  ASSERT_TRUE(process_prices(example_on("2025-03-02"), wrapper));

  // The wrapper is still connected here. On systems that allow this, its open handle would go on
  // writing to the deleted file, and the rows would be lost without an error.
  std::filesystem::remove("pms.db");
  EXPECT_TRUE(process_prices(example_on("2025-03-03"), wrapper));
  EXPECT_EQ(days_loaded(), "2025-03-03") << "in a new file, not in the deleted one";

  std::filesystem::rename("good.db", "pms.db");
  // This time a file is there, but not the one the wrapper has open, so checking that the name
  // exists would not be enough.
  EXPECT_TRUE(process_prices(example_on("2025-03-04"), wrapper));
  EXPECT_EQ(days_loaded(), "2025-03-01;2025-03-04") << "in the file put back";
}

TEST_F(ProcessPricesTest, AfterADamagedFileTheNextDocumentOpensTheFileAnew) {
  if (!test::open_files_can_be_replaced()) GTEST_SKIP() << test::kOpenFilesStayReason;
  ASSERT_TRUE(process_prices(example_on("2025-03-01"), wrapper));
  // Closes the connection so that the copy is complete and the damage is done to a file that
  // nobody has open; the next load then opens the damaged file.
  wrapper.disconnect();
  std::filesystem::copy_file("pms.db", "good.db");
  damage_table("pms.db", "pms_rates");

  Result<void> damaged = process_prices(example_on("2025-03-02"), wrapper);
  ASSERT_FALSE(damaged);
  // Matches the beginning only, since more text may follow the code and its message.
  EXPECT_TRUE(damaged.reason().starts_with(
      "Error executing PL/SQL block: ORA-01578: ORACLE data block corrupted"))
      << damaged.reason();

  // Put back in place, as a copy over the damaged file would: the same file, sound again.
  std::filesystem::copy_file("good.db", "pms.db",
                             std::filesystem::copy_options::overwrite_existing);
  // The name still leads to the same file, so looking for a replaced file would show nothing. It
  // is the failure before that has to make the wrapper open the file again.
  EXPECT_TRUE(process_prices(example_on("2025-03-03"), wrapper));
  EXPECT_EQ(days_loaded(), "2025-03-01;2025-03-03");
}

TEST_F(ProcessPricesTest, ADocumentLandsWithTheDoublePutrateRows) {
  EXPECT_TRUE(process_prices(Json::parse(kExample), wrapper));
  // The first entry, 100 for one guest, gives the rows for 0 and 1 guests; the second gives the
  // one row for 2 guests.
  EXPECT_EQ(rows_of("pms_rates"),
            "2025-03-01|DBL|BAR|0|100.0;2025-03-01|DBL|BAR|1|100.0;2025-03-01|DBL|BAR|2|150.0");
  EXPECT_EQ(rows_of("pms_child_rates"), "2025-03-01|DBL|BAR|C1|30.0;2025-03-01|DBL|BAR|C2|20.0");
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Built PL/SQL block with 2 price entries"));
  EXPECT_TRUE(log.contains("INFO", "[VELTRIN] Successfully processed 2 price entries"));
  EXPECT_TRUE(wrapper.is_connected()) << "a given wrapper stays connected";
}

TEST_F(ProcessPricesTest, DocumentsThatAreNotLoadedTouchNoDatabase) {
  struct Case {
    const char* document;
    bool result;
    const char* level;
    const char* logged;
  };
  // An empty list is a success with a warning, while the other documents fail. In the last one two
  // good entries come before the one without guests, which shows that all the calls are built
  // before the first one is sent.
  for (const Case& c : {
           Case{"[1]", false, "ERROR", "[VELTRIN] Invalid data format: expected dictionary"},
           Case{"{}", false, "ERROR", "[VELTRIN] Missing 'prices' key in data"},
           Case{R"({"prices": {}})", false, "ERROR",
                "[VELTRIN] Invalid prices format: expected list"},
           Case{R"({"prices": []})", true, "WARNING",
                "[VELTRIN] Empty prices list - nothing to process"},
           Case{R"({"prices": [
                {"date": "2025-03-01", "category": "DBL", "ratecode": "BAR", "price": 1, "guests": 1},
                {"date": "2025-03-02", "category": "DBL", "ratecode": "BAR", "price": 1, "guests": 1},
                {"date": "2025-03-03", "category": "DBL", "ratecode": "BAR", "price": 1}]})",
                false, "ERROR", "[VELTRIN] Error processing prices: 'guests'"},
       }) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(process_prices(Json::parse(c.document), wrapper).ok(), c.result);
    EXPECT_TRUE(log.contains(c.level, c.logged));
  }
  // Checked after all the cases: not even a connection was opened, and so no sandbox file was
  // created.
  EXPECT_EQ(connections_opened, 0);
  EXPECT_FALSE(std::filesystem::exists("pms.db"));
}

TEST_F(ProcessPricesTest, AFailingFifthCallLeavesNothingAndTheWrapperServesTheNextDocument) {
  Json document = Json::parse(kExample);
  // The first entry makes four calls, two for the rates and two for the child rates, so the second
  // entry's only call is the fifth. Its date does not exist, and the four calls that went through
  // before it have to be rolled back.
  document["prices"][1]["date"] = "2025-02-30";
  EXPECT_FALSE(process_prices(document, wrapper));
  EXPECT_TRUE(log.contains_prefix("ERROR", "[VELTRIN] Error executing PL/SQL block: ORA-01847"));
  EXPECT_EQ(rows_of("pms_rates"), "");
  EXPECT_EQ(rows_of("pms_child_rates"), "");

  // The same wrapper is used again to show that the rollback left it ready for a complete load.
  EXPECT_TRUE(process_prices(Json::parse(kExample), wrapper));
  EXPECT_EQ(rows_of("pms_child_rates"), "2025-03-01|DBL|BAR|C1|30.0;2025-03-01|DBL|BAR|C2|20.0");
}

TEST_F(ProcessPricesTest, LoadsSharingTheWrapperStayOneTransactionEach) {
  // Each document writes its own day; every third one fails at its last call,
  // so an interleaved rollback would take others' rows with it.
  constexpr int kDocuments = 12;
  // Documents 0, 3, 6 and 9 fail and the other eight load. Two guests make one row per entry, so a
  // loaded day has 20 rows.
  std::vector<std::thread> workers;
  for (int d = 0; d < kDocuments; ++d) {
    workers.emplace_back([this, d] {
      Json prices = Json::array();
      for (int e = 0; e < 20; ++e)
        prices.push_back(Json{{"date", fmt::format("2025-04-{:02}", d + 1)},
                              {"category", "C" + std::to_string(e)},
                              {"ratecode", "BAR"},
                              {"price", 10 + e},
                              {"guests", 2}});
      // April has 30 days, so the last entry fails after the 19 before it have been accepted.
      if (d % 3 == 0) prices.back()["date"] = "2025-04-31";
      (void)process_prices(Json{{"prices", prices}}, wrapper);  // the rows tell what loaded
    });
  }
  // The rows are counted after all the threads have ended, when each document is either committed
  // or rolled back.
  for (std::thread& worker : workers) worker.join();
  test::RawSqlite database("pms.db");
  for (int d = 0; d < kDocuments; ++d) {
    SCOPED_TRACE(d);
    std::string count = database.scalar_text(
        fmt::format("SELECT count(*) FROM pms_rates WHERE rate_date = '2025-04-{:02}'", d + 1));
    EXPECT_EQ(count, d % 3 == 0 ? "0" : "20");
  }
}

// A sandbox connection that breaks for good at its Nth statement, as a
// connection lost mid-document does.
class BreakingConnection : public db::Connection {
 public:
  // `breaks_at` is the number of statements that still work: with 1 the first succeeds and the
  // second fails. Commits use up the same allowance.
  BreakingConnection(std::unique_ptr<db::Connection> inner, int breaks_at)
      : inner_(std::move(inner)), left_(breaks_at) {}

  // Keeps a reference to its connection to share the countdown, so the connection has to outlive
  // its cursors.
  class BreakingCursor : public db::Cursor {
   public:
    BreakingCursor(BreakingConnection& owner, std::unique_ptr<db::Cursor> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    void execute(const std::string& sql, const db::Params& params) override {
      owner_.check();
      inner_->execute(sql, params);
    }
    // Each row is a statement of its own here, so the break can fall inside an array.
    void execute_many(const std::string& sql, const std::vector<db::Params>& rows) override {
      for (std::size_t row = 0; row < rows.size(); ++row) {
        try {
          execute(sql, rows[row]);
        } catch (const db::DatabaseError& error) {
          // Passes on the row's index within the array, counted from 0, as an array call has to
          // say which of its rows failed.
          throw db::RowError(row, error.what());
        }
      }
    }
    // Not counted, so read-only queries neither use up the allowance nor fail on a broken
    // connection.
    void execute_read_only(const std::string& sql) override { inner_->execute_read_only(sql); }
    std::optional<db::Row> fetchone() override { return inner_->fetchone(); }
    bool fetch_into(std::vector<db::Row>& rows) override { return inner_->fetch_into(rows); }
    void close() override { inner_->close(); }

   private:
    BreakingConnection& owner_;
    std::unique_ptr<db::Cursor> inner_;
  };

  std::unique_ptr<db::Cursor> cursor() override {
    return std::make_unique<BreakingCursor>(*this, inner_->cursor());
  }
  void commit() override {
    check();
    inner_->commit();
  }
  void rollback() override {
    // Once the allowance is used up the rollback does not reach the sandbox, just as a lost
    // session cannot be told to roll back. The rows of a cut document can then disappear only when
    // the inner connection is closed.
    if (left_ <= 0) throw db::DatabaseError("ORA-03114: not connected to ORACLE");
    inner_->rollback();
  }
  void close() override { inner_->close(); }

  // Counts down before each statement and commit. The count is not raised again, so once it is
  // below zero each later call fails too.
  void check() {
    if (--left_ < 0) throw db::DatabaseError("ORA-03113: end-of-file on communication channel");
  }

 private:
  std::unique_ptr<db::Connection> inner_;
  // Statements that may still succeed; zero or less makes rollback() fail, and check() throws once
  // it drops below zero.
  int left_;
};

TEST_F(ProcessPricesTest, AConnectionLostMidDocumentIsRolledBackAndTheNextDocumentReconnects) {
  OracleEnvironment breaking_first;
  breaking_first.settings = settings;
  // The return type is given because the two returns have different pointer types, which a lambda
  // cannot deduce to one.
  breaking_first.open =
      [this](const std::string& connect_string) -> std::unique_ptr<db::Connection> {
    auto inner = db::open_connection(connect_string);
    // The first connection answers the hotel check, then dies within the
    // document's calls.
    if (connections_opened++ == 0) return std::make_unique<BreakingConnection>(std::move(inner), 1);
    return inner;
  };
  // A wrapper of its own, because the fixture's opens plain sandbox connections; that one is left
  // unused, so the count below covers this wrapper alone.
  OracleWrapper shared(kConnectString, breaking_first);

  EXPECT_FALSE(process_prices(Json::parse(kExample), shared));
  EXPECT_TRUE(log.contains("ERROR",
                           "[VELTRIN] Error executing PL/SQL block: ORA-03113: end-of-file on "
                           "communication channel (one of price entries 1 to 2)"))
      << "a lost session names no entry it cannot be sure of";
  EXPECT_EQ(rows_of("pms_rates"), "") << "the cut document left nothing";

  EXPECT_TRUE(process_prices(Json::parse(kExample), shared));
  // One connection that broke and one opened for the second document.
  EXPECT_EQ(connections_opened, 2);
  EXPECT_EQ(rows_of("pms_child_rates"), "2025-03-01|DBL|BAR|C1|30.0;2025-03-01|DBL|BAR|C2|20.0");
}

TEST_F(ProcessPricesTest, WithoutAWrapperOneFromTheSettingsIsUsedAndClosed) {
  // This form of process_prices() gets an environment instead of a wrapper, so the connect string
  // has to come from the settings.
  settings->set("oracleconnectstring", kConnectString);
  EXPECT_TRUE(process_prices(Json::parse(kExample), environment()));
  EXPECT_EQ(rows_of("pms_rates"),
            "2025-03-01|DBL|BAR|0|100.0;2025-03-01|DBL|BAR|1|100.0;2025-03-01|DBL|BAR|2|150.0");
  // A wrapper made for a single call is closed at its end, whereas one passed in by the caller
  // stays connected.
  EXPECT_TRUE(log.contains("INFO", "[ORACLE] Oracle connection closed"));
}

}  // namespace
}  // namespace veltrin
