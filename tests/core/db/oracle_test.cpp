/*
 * Runs connecting, scalar queries, streams and the wrapper through two drivers, the sandbox and
 * the fake Oracle client, with the same expectations for both except for an empty connect string.
 * SetUp writes settings.ini and fills pms.db, and calls take their settings, opener and logger
 * from an OracleEnvironment, so a test can put its own parts in. An opener that wraps what the
 * driver returns in CountingConnection shows when connections and cursors are opened and closed.
 * The captured log and a stream's outcome show the rest: what was reported, and whether a sequence
 * ended or broke off.
 */
#include "core/db/oracle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/db/open_connection.h"
#include "core/db/sandbox_test_support.h"
#include "core/settings/config.h"
#include "support/fake_oci_client.h"
#include "support/log_capture.h"
#include "support/sandbox_seed.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using db::test::kPutRate;

const std::string kConnectString = "pms/s3cret@sandbox:pms.db";

// How many connections an opener made and how many of them were closed.
struct ConnectionCounts {
  // The count rises only after the driver's open has returned, so a refused login adds to neither
  // number. Destroying a connection without close() is not counted as a close.
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

// A connection that counts the cursors it has open, over a real sandbox one.
class CountingConnection : public db::Connection {
 public:
  // counts may be null for a test that looks only at cursors. It is not owned and has to outlive
  // the connection.
  explicit CountingConnection(std::unique_ptr<db::Connection> inner,
                              ConnectionCounts* counts = nullptr)
      : inner_(std::move(inner)), counts_(counts) {
    if (counts_) ++counts_->opened;
  }

  class CountingCursor : public db::Cursor {
   public:
    // The cursor keeps a reference to the connection's open_cursors, so it must be gone before the
    // connection is.
    CountingCursor(std::unique_ptr<db::Cursor> inner, std::atomic<int>& open)
        : inner_(std::move(inner)), open_(open) {
      ++open_;
    }
    ~CountingCursor() override { close(); }
    void execute(const std::string& sql, const db::Params& params) override {
      // The batch size is set on this outer cursor, while the inner one does the fetching, so it
      // is handed on before the query runs. Otherwise the inner cursor would fetch with its own
      // default.
      inner_->set_arraysize(arraysize());
      inner_->execute(sql, params);
    }
    void execute_many(const std::string& sql, const std::vector<db::Params>& rows) override {
      inner_->execute_many(sql, rows);
    }
    void execute_read_only(const std::string& sql) override { inner_->execute_read_only(sql); }
    std::optional<db::Row> fetchone() override { return inner_->fetchone(); }
    bool fetch_into(std::vector<db::Row>& rows) override { return inner_->fetch_into(rows); }
    void close() override {
      // A cursor can be closed by its user and then again by the destructor; without this test the
      // count would fall twice for one cursor.
      if (closed_) return;
      closed_ = true;
      inner_->close();
      --open_;
    }

   private:
    std::unique_ptr<db::Cursor> inner_;
    std::atomic<int>& open_;
    bool closed_ = false;
  };

  std::unique_ptr<db::Cursor> cursor() override {
    return std::make_unique<CountingCursor>(inner_->cursor(), open_cursors);
  }
  void commit() override { inner_->commit(); }
  void rollback() override { inner_->rollback(); }
  void close() override {
    // A test may close a connection that its holder closes again later, and that must count once.
    // The inner close is still called each time.
    if (counts_ && !closed_) ++counts_->closed;
    closed_ = true;
    inner_->close();
  }

  std::atomic<int> open_cursors{0};

 private:
  std::unique_ptr<db::Connection> inner_;
  ConnectionCounts* counts_;
  bool closed_ = false;
};

// One driver the suite runs through, and what it answers for an empty DSN.
struct Driver {
  std::string name;
  std::function<std::unique_ptr<db::Connection>(const std::string&)> open;
  std::string empty_dsn_error;
  FailureKind empty_dsn_kind;
};

std::string driver_name(const testing::TestParamInfo<Driver>& info) { return info.param.name; }

// Test listings show the driver's name rather than the object's bytes.
void PrintTo(const Driver& driver, std::ostream* out) { *out << driver.name; }

// Without a DSN the sandbox is not chosen and no Oracle client is installed
// here: a local fault. The Oracle client cannot resolve an empty name.
const Driver kSandboxDriver{"Sandbox", db::open_connection, "Oracle client library not available",
                            FailureKind::internal};
const Driver kOracleClientDriver{"OracleClient", test::open_fake_oci_connection,
                                 "ORA-12154: TNS:could not resolve the connect identifier",
                                 FailureKind::unreachable};

bool has_message_starting(const test::LogCapture& log, const std::string& level,
                          const std::string& prefix) {
  return log.contains_prefix(level, prefix);
}

class OracleTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    write_settings(kConnectString, "AMERICAN_AMERICA.CL8MSWIN1251");
    // The first open creates pms.db and its owner from the connect string, which is what lets a
    // later login with another password be refused. The sandbox driver does this whichever driver
    // is under test.
    db::open_connection(kConnectString)->close();
    // The hotel value carries a city after the comma, and the tests expect only the part before
    // it, Grand Hotel. The recursive query stops at n = 2500, which gives two full batches of 1000
    // and one of 500.
    test::seed_sandbox(
        "pms.db",
        "INSERT INTO wuss(wuss_name, wuss_value) VALUES ('Hotelid', 'Grand Hotel, Moscow');"
        "CREATE TABLE numbers(n INTEGER PRIMARY KEY);"
        "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 2500) "
        "INSERT INTO numbers SELECT n FROM s;");
  }

  void write_settings(const std::string& connect_string, const std::string& nls_lang) {
    test::write_file("settings.ini", "[settings]\noracleconnectstring = " + connect_string +
                                         "\nnls_lang = " + nls_lang + "\n");
    // The first call creates the settings object. Later calls reload that same object, so an
    // environment that already shares it sees the new values.
    if (settings_) {
      settings_->reload();
    } else {
      settings_ = std::make_shared<Config>("settings.ini");
    }
  }

  // The test's settings file and the process log, connections through the driver under test.
  OracleEnvironment env() const {
    OracleEnvironment environment;
    environment.settings = settings_;
    environment.open = GetParam().open;
    return environment;
  }

  std::shared_ptr<Config> settings_;

  // The test's own parts: its settings instance, an opener that counts, the capture.
  OracleEnvironment own_environment(std::shared_ptr<Config>& settings, ConnectionCounts& counts) {
    OracleEnvironment environment;
    environment.settings = settings;
    // counts is held by reference and has to outlive the opener and the connections it makes. The
    // driver's opener is copied into the function, so it does not depend on the fixture's
    // parameter.
    environment.open = [&counts, open = GetParam().open](const std::string& connect_string) {
      return std::unique_ptr<db::Connection>(
          std::make_unique<CountingConnection>(open(connect_string), &counts));
    };
    environment.logger = log.logger("ORACLE");
    return environment;
  }

  std::unique_ptr<CountingConnection> counting_connection() {
    return std::make_unique<CountingConnection>(GetParam().open(kConnectString));
  }

  // next() gives null both at the end and after a failure, so the caller has to look at outcome()
  // to tell them apart.
  static std::vector<std::size_t> batch_sizes(QueryStream& stream) {
    std::vector<std::size_t> sizes;
    while (const Batch* batch = stream.next()) sizes.push_back(batch->size());
    return sizes;
  }

  std::int64_t count_rows(const std::string& table) {
    // The count runs on a connection of its own and so sees committed rows only. After a failed
    // query value_of returns null, std::get throws and the test ends as failed.
    return std::get<std::int64_t>(
        value_of(execute_scalar("SELECT COUNT(*) FROM " + table, {}, nullptr, env())));
  }

  // A scalar query's value; a failure fails the test and gives null.
  static db::Value value_of(const Result<db::Value>& result) {
    if (result) return *result;
    ADD_FAILURE() << "the query failed: " << result.reason();
    return db::Value();
  }

  std::unique_ptr<db::Connection> connected() {
    Result<std::unique_ptr<db::Connection>> opened = connect(std::nullopt, env());
    if (opened) return std::move(*opened);
    ADD_FAILURE() << "no connection: " << opened.reason();
    return nullptr;
  }

  test::TempWorkingFolder folder;
  test::LogCapture log;
};

TEST_P(OracleTest, ConnectLogsEachStepWithoutThePassword) {
  std::unique_ptr<db::Connection> connection = connected();
  ASSERT_NE(connection, nullptr);
  // The connect line keeps the user and the database but drops the slash and the password.
  // NLS_LANG is set before connecting because an Oracle client reads it when it starts up its
  // environment.
  const std::vector<std::string> expected = {
      "[ORACLE] NLS_LANG set to: AMERICAN_AMERICA.CL8MSWIN1251",
      "[ORACLE] Connecting to Oracle with connection string: pms@sandbox:pms.db",
      "[ORACLE] Oracle connection established successfully",
      "[ORACLE] Hotel verification successful: Grand Hotel",
      "[ORACLE] Connected to hotel: Grand Hotel"};
  EXPECT_EQ(log.messages("INFO"), expected);
  EXPECT_EQ(log.messages(), expected) << "nothing but these five lines";
  EXPECT_STREQ(std::getenv("NLS_LANG"), "AMERICAN_AMERICA.CL8MSWIN1251");
  EXPECT_EQ(log.count_containing("s3cret"), 0);
}

TEST_P(OracleTest, ConnectFailuresAreLoggedAndGiveNoConnection) {
  struct Case {
    std::optional<std::string> given;
    std::string setting;
    std::string expected_error;
    bool attempted;
    FailureKind kind;
    std::string reason_start;  // the database's own words, as the caller gets them
  };
  // A missing string with an empty setting stops before any attempt, as bad input. An empty string
  // that was given counts as a choice and goes to the driver, even though the settings hold a good
  // one. The other two get past the settings and are refused by the database or not found.
  const std::vector<Case> cases = {
      {std::nullopt, "", "[ORACLE] Oracle connection string not found in settings.ini", false,
       FailureKind::bad_input, "Oracle connection string not found in settings.ini"},
      {"pms/wrong@sandbox:pms.db", kConnectString,
       "[ORACLE] Oracle connection failed: ORA-01017: invalid username/password; logon denied",
       true, FailureKind::refused, "ORA-01017: invalid username/password; logon denied"},
      {"", kConnectString, "[ORACLE] Oracle connection failed: " + GetParam().empty_dsn_error,
       true, GetParam().empty_dsn_kind, GetParam().empty_dsn_error},
      {"pms/s3cret@sandbox:no/such/folder/pms.db", kConnectString,
       "[ORACLE] Oracle connection failed: ORA-12154", true, FailureKind::unreachable,
       "ORA-12154"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_error);
    write_settings(c.setting, "");
    test::LogCapture fresh;
    Result<std::unique_ptr<db::Connection>> refused = connect(c.given, env());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.kind(), c.kind) << refused.reason();
    // rfind with start 0 can match only at the beginning, so this is a starts-with test. The rest
    // of the message is left open.
    EXPECT_EQ(refused.reason().rfind(c.reason_start, 0), 0u) << refused.reason();
    EXPECT_EQ(refused.reason().find("s3cret"), std::string::npos);
    EXPECT_TRUE(has_message_starting(fresh, "ERROR", c.expected_error));
    EXPECT_EQ((fresh.count_containing("Connecting to Oracle") > 0), c.attempted);
    EXPECT_FALSE((fresh.count_containing("NLS_LANG set to") > 0));
    EXPECT_EQ(fresh.count_containing("s3cret") + fresh.count_containing("wrong@"), 0);
  }
}

TEST_P(OracleTest, WrapperFromEmptySettingHandsTheEmptyStringToTheDriver) {
  write_settings("", "");
  std::unique_ptr<OracleWrapper> wrapper = create_oracle_wrapper(env());
  // Unlike connect without a string, the wrapper takes the empty setting as its connect string, so
  // the driver reports the error and the missing-string message must not appear.
  EXPECT_EQ(wrapper->connect_string(), "");
  EXPECT_FALSE(wrapper->connect());
  EXPECT_TRUE(has_message_starting(
      log, "ERROR", "[ORACLE] Oracle connection failed: " + GetParam().empty_dsn_error));
  EXPECT_FALSE((log.count_containing("Oracle connection string not found") > 0));
}

TEST_P(OracleTest, HotelWithoutANameStillGivesAUsableConnection) {
  // The row stays but its value is an empty string, and that counts as no hotel name found.
  test::seed_sandbox("pms.db", "UPDATE wuss SET wuss_value = '' WHERE wuss_name = 'Hotelid';");
  std::unique_ptr<db::Connection> connection = connected();
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(has_message_starting(log, "WARNING",
                                   "[ORACLE] Hotel verification query returned no results"));
  EXPECT_TRUE(has_message_starting(
      log, "WARNING", "[ORACLE] Hotel verification failed, but connection remains active"));
  EXPECT_EQ(value_of(execute_scalar("SELECT 1 FROM DUAL", {}, connection.get(), env())),
            db::Value(std::int64_t{1}));
}

TEST_P(OracleTest, ExecuteScalarGivesNullForNullAndNoRowAndTheFailureWithItsReason) {
  std::unique_ptr<db::Connection> connection = connected();
  auto scalar = [&](const std::string& sql, const db::Params& params = {}) {
    return execute_scalar(sql, params, connection.get(), env());
  };
  EXPECT_EQ(value_of(scalar("SELECT 42 FROM DUAL")), db::Value(std::int64_t{42}));
  EXPECT_EQ(value_of(scalar("SELECT :1 FROM DUAL", {std::string("bound")})),
            db::Value(std::string("bound")));
  EXPECT_EQ(value_of(scalar("SELECT NULL FROM DUAL")), db::Value());
  // A null in the row and no row at all give the same null value, as a success; the log must show
  // no error for either.
  EXPECT_EQ(value_of(scalar("SELECT n FROM numbers WHERE n < 0")), db::Value());
  EXPECT_TRUE(log.messages("ERROR").empty());

  Result<db::Value> failed = scalar("SELECT x FROM missing_table");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.kind(), FailureKind::refused);
  EXPECT_EQ(failed.reason().rfind("ORA-00942", 0), 0u) << failed.reason();
  std::vector<std::string> errors = log.messages("ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("[ORACLE] Oracle scalar query failed: ORA-00942", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], "[ORACLE] SQL: SELECT x FROM missing_table");
  EXPECT_EQ(value_of(scalar("SELECT 1 FROM DUAL")), db::Value(std::int64_t{1}))
      << "a given connection stays open";
}

TEST_P(OracleTest, ExecuteScalarWithoutConnectionOpensItsOwn) {
  EXPECT_EQ(value_of(execute_scalar("SELECT COUNT(*) FROM numbers", {}, nullptr, env())),
            db::Value(std::int64_t{2500}));
  EXPECT_TRUE(has_message_starting(log, "INFO", "[ORACLE] Connected to hotel: Grand Hotel"));
}

TEST_P(OracleTest, StreamQueryDeliversFullBatchesAndNoEmptyOne) {
  auto connection = counting_connection();
  struct Case {
    const char* sql;
    std::vector<std::size_t> sizes;
  };
  // Exactly 1000 rows is the edge case: a full batch does not tell that the rows have ended, and
  // the empty fetch that finds the end must not come out as a batch.
  for (const Case& c : {Case{"SELECT n FROM numbers WHERE n > 2500", {}},
                        Case{"SELECT n FROM numbers WHERE n <= 1000", {1000}},
                        Case{"SELECT n FROM numbers ORDER BY n", {1000, 1000, 500}}}) {
    SCOPED_TRACE(c.sql);
    QueryStream stream = stream_query(c.sql, 1000, connection.get(), env());
    EXPECT_EQ(batch_sizes(stream), c.sizes);
    EXPECT_TRUE(stream.outcome().ok());
    // The stream still exists here, so its cursor was closed on reaching the end, not by the
    // destructor.
    EXPECT_EQ(connection->open_cursors, 0);
  }
}

TEST_P(OracleTest, StreamQueryIsLazyAndClosesAnAbandonedCursor) {
  auto connection = counting_connection();
  {
    QueryStream stream =
        stream_query("SELECT n FROM numbers ORDER BY n", 1000, connection.get(), env());
    EXPECT_EQ(connection->open_cursors, 0) << "nothing runs before the first batch is asked for";
    const Batch* first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<std::int64_t>(first->front().front()), 1);
    EXPECT_EQ(connection->open_cursors, 1);
  }
  // Destroying the stream with 1500 rows unread closes its cursor. The connection is declared
  // outside the block so that the count can be read afterwards.
  EXPECT_EQ(connection->open_cursors, 0);
}

TEST_P(OracleTest, StreamFailureEndsTheSequenceAndIsVisibleToTheConsumer) {
  auto connection = counting_connection();
  QueryStream missing = stream_query("SELECT n FROM missing_table", 1000, connection.get(), env());
  EXPECT_EQ(batch_sizes(missing), std::vector<std::size_t>{});
  ASSERT_FALSE(missing.outcome().ok());
  EXPECT_EQ(missing.outcome().reason().rfind("ORA-00942", 0), 0u) << missing.outcome().reason();
  EXPECT_TRUE(has_message_starting(log, "ERROR", "[ORACLE] Oracle stream query failed: ORA-00942"));
  EXPECT_TRUE(has_message_starting(log, "ERROR", "[ORACLE] SQL: SELECT n FROM missing_table"));

  // The day function refuses a malformed day: the failure comes after a full batch.
  const std::string failing_late =
      "SELECT n, m_qxpricejson(CASE WHEN n < 1500 THEN '01.01.2025' ELSE 'bad day' END) "
      "FROM numbers ORDER BY n";
  // Row 1500 is the first bad one and falls in the second batch, rows 1001 to 2000. The first
  // batch is delivered, and the 499 good rows before the bad one are dropped with their batch.
  QueryStream late = stream_query(failing_late, 1000, connection.get(), env());
  EXPECT_EQ(batch_sizes(late), std::vector<std::size_t>{1000});
  EXPECT_FALSE(late.outcome().ok());
  EXPECT_EQ(connection->open_cursors, 0);
}

TEST_P(OracleTest, WrapperStreamWithoutAnyConnectionIsAFailedEmptyStream) {
  write_settings("", "");
  // Without a string of its own the wrapper looks in the settings, where an empty value counts as
  // missing. A wrapper from create_oracle_wrapper would hand the empty string to the driver.
  OracleWrapper wrapper(std::nullopt, env());
  QueryStream stream = wrapper.stream_query("SELECT n FROM numbers");
  EXPECT_FALSE(stream.next());
  ASSERT_FALSE(stream.outcome().ok());
  EXPECT_EQ(stream.outcome().reason(), "Oracle connection string not found in settings.ini");
}

TEST_P(OracleTest, WrapperReconnectsAfterTheConnectionWasDropped) {
  OracleWrapper wrapper(std::nullopt, env());
  EXPECT_FALSE(wrapper.get_hotel_name()) << "never connected: nothing is opened";
  EXPECT_FALSE((log.count_containing("Connecting to Oracle") > 0));

  ASSERT_TRUE(wrapper.connect());
  EXPECT_EQ(wrapper.get_hotel_name(), "Grand Hotel");
  // The session is a temporary that ends with this statement, so the wrapper is free again for the
  // next call.
  wrapper.session().connection()->close();  // as a server would drop the session
  EXPECT_FALSE(wrapper.is_connected());
  EXPECT_EQ(value_of(wrapper.execute_scalar("SELECT COUNT(*) FROM numbers")),
            db::Value(std::int64_t{2500}));
  EXPECT_EQ(log.count_containing("Oracle connection established successfully"), 2);

  QueryStream stream = wrapper.stream_query("SELECT n FROM numbers", 2000);
  EXPECT_EQ(batch_sizes(stream), (std::vector<std::size_t>{2000, 500}));
}

TEST_P(OracleTest, ScopeConnectsAndDisconnectsAlsoWhenLeftByAnError) {
  OracleWrapper wrapper(kConnectString, env());
  // The scope is destroyed while the error passes out of the block, so the wrapper is disconnected
  // by the time the checks below run.
  EXPECT_THROW(
      {
        OracleWrapperScope scope(wrapper);
        EXPECT_TRUE(scope.wrapper().is_connected());
        throw std::runtime_error("leaving");
      },
      std::runtime_error);
  EXPECT_EQ(wrapper.session().connection(), nullptr);
  EXPECT_TRUE(has_message_starting(log, "INFO", "[ORACLE] Oracle connection closed"));
}

TEST_P(OracleTest, ADocumentIsRolledBackAsAWholeWhenOneCallFails) {
  OracleWrapper wrapper(std::nullopt, env());
  ASSERT_TRUE(wrapper.connect());
  {
    OracleSession session = wrapper.session();
    std::unique_ptr<db::Cursor> cursor = session.connection()->cursor();
    db::Params call = {std::string("2025-03-01"), std::string("DBL"), std::string("BAR"), 100.0,
                       std::int64_t{0}};
    cursor->execute(kPutRate, call);
    // Another guest count makes a second rate row instead of overwriting the first, so two good
    // rows are waiting when the third call fails.
    call[4] = std::int64_t{1};
    cursor->execute(kPutRate, call);
    call[0] = std::string("2025-13-01");
    EXPECT_THROW(cursor->execute(kPutRate, call), db::DatabaseError);
    session.connection()->rollback();
  }
  EXPECT_EQ(count_rows("pms_rates"), 0);
}

TEST_P(OracleTest, ThreadsSharingAWrapperKeepTheirDocumentsApart) {
  OracleWrapper wrapper(std::nullopt, env());
  ASSERT_TRUE(wrapper.connect());
  constexpr int kThreads = 4;
  constexpr int kDocuments = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrapper, t] {
      for (int d = 0; d < kDocuments; ++d) {
        // One session covers a document from its first call to its commit or rollback. Without it
        // a thread's commit could save another thread's half-written document, as they all share
        // one connection.
        OracleSession session = wrapper.session();
        db::Connection* connection = session.connection();
        std::unique_ptr<db::Cursor> cursor = connection->cursor();
        try {
          for (int guests = 0; guests < 3; ++guests) {
            // Odd documents end with a day the database cannot read.
            std::string day = (d % 2 == 1 && guests == 2) ? "2025-02-30" : "2025-03-01";
            // Thread, document and guests together make a separate key for each call, so a kept
            // document is worth three rows. An odd document fails on its third call, with two rows
            // already written.
            cursor->execute(kPutRate, {day, "T" + std::to_string(t), "D" + std::to_string(d), 10.0,
                                       std::int64_t{guests}});
            std::this_thread::yield();
          }
          connection->commit();
        } catch (const db::DatabaseError&) {
          connection->rollback();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Of each thread's ten documents the five even ones are kept: 4 * 5 * 3 = 60 rows.
  EXPECT_EQ(count_rows("pms_rates"), kThreads * (kDocuments / 2) * 3);
  EXPECT_EQ(value_of(execute_scalar(
                "SELECT COUNT(*) FROM pms_rates WHERE ratecode IN ('D1','D3','D5','D7','D9')", {},
                nullptr, env())),
            db::Value(std::int64_t{0}));
}

TEST_P(OracleTest, ModuleStreamOpensAndClosesItsOwnConnection) {
  auto settings = std::make_shared<Config>();
  ConnectionCounts counts;
  OracleEnvironment environment = own_environment(settings, counts);
  {
    QueryStream stream =
        stream_query("SELECT n FROM numbers ORDER BY n", 1000, nullptr, environment);
    EXPECT_EQ(counts.opened, 0) << "nothing is opened before the first batch is asked for";
    ASSERT_TRUE(stream.next());
    EXPECT_EQ(counts.opened, 1);
    EXPECT_EQ(counts.closed, 0);
  }
  EXPECT_EQ(counts.closed, 1) << "an abandoned stream closes the connection it opened";
  QueryStream whole = stream_query("SELECT n FROM numbers ORDER BY n", 1000, nullptr, environment);
  EXPECT_EQ(batch_sizes(whole), (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(counts.opened, 2);
  // Reading to the end closes the connection as well, while the stream object still exists.
  EXPECT_EQ(counts.closed, 2);
  EXPECT_TRUE(log.contains("INFO", "[ORACLE] Connected to hotel: Grand Hotel"));
}

TEST_P(OracleTest, ConnectReplacesTheHeldConnectionAndAStreamReconnectsADroppedOne) {
  auto settings = std::make_shared<Config>();
  // Declared before the wrapper, whose connections write to it, so it is destroyed after them.
  ConnectionCounts counts;
  OracleWrapper wrapper(kConnectString, own_environment(settings, counts));
  ASSERT_TRUE(wrapper.connect());
  ASSERT_TRUE(wrapper.connect());
  EXPECT_EQ(counts.opened, 2);
  EXPECT_EQ(counts.closed, 1) << "the connection held before is closed";

  wrapper.session().connection()->close();  // as a server would drop the session
  QueryStream stream = wrapper.stream_query("SELECT n FROM numbers ORDER BY n", 1000);
  EXPECT_EQ(batch_sizes(stream), (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_TRUE(stream.outcome().ok());
  EXPECT_EQ(counts.opened, 3);
}

TEST_P(OracleTest, AThreadWithALiveStreamCannotUseTheWrapperUnderIt) {
  auto settings = std::make_shared<Config>();
  ConnectionCounts counts;
  OracleWrapper wrapper(kConnectString, own_environment(settings, counts));
  QueryStream stream = wrapper.stream_query("SELECT n FROM numbers ORDER BY n", 1000);
  ASSERT_TRUE(stream.next());
  // The stream holds the wrapper until it ends. A call from the same thread that waited for it
  // would wait for ever, so it throws instead.
  EXPECT_THROW(wrapper.disconnect(), std::logic_error);
  EXPECT_THROW(wrapper.session(), std::logic_error);
  // 2500 rows less the first batch of 1000 leaves 1500; the refused calls must not have disturbed
  // them.
  std::size_t rest = 0;
  while (const Batch* batch = stream.next()) rest += batch->size();
  EXPECT_EQ(rest, 1500u) << "the stream's connection stayed open";
  EXPECT_TRUE(stream.outcome().ok());
  EXPECT_EQ(counts.closed, 0);

  wrapper.disconnect();  // the ended stream has let go of the wrapper
  EXPECT_EQ(counts.closed, 1);
  EXPECT_TRUE(log.contains("INFO", "[ORACLE] Oracle connection closed"));
}

TEST_P(OracleTest, WrapperKeepsTheConnectStringOfItsMaking) {
  auto settings = std::make_shared<Config>();
  ConnectionCounts counts;
  std::unique_ptr<OracleWrapper> wrapper = create_oracle_wrapper(own_environment(settings, counts));
  // Changing the setting after the wrapper is made must not reach it. connect() succeeding shows
  // that the old string is used, since this password would be refused.
  settings->set("oracleconnectstring", "pms/wrong@sandbox:pms.db");
  EXPECT_EQ(wrapper->connect_string(), kConnectString);
  EXPECT_TRUE(wrapper->connect());
}

TEST_P(OracleTest, UnreadableConnectStringIsReportedOnceWithHowToWriteAPercentSign) {
  // A single percent sign makes the value unreadable, as the sign has to be doubled in this file.
  test::write_file("settings.ini", "[settings]\noracleconnectstring = pms/50%off@sandbox:pms.db\n");
  auto settings = std::make_shared<Config>();
  ConnectionCounts counts;
  std::unique_ptr<OracleWrapper> wrapper = create_oracle_wrapper(own_environment(settings, counts));
  EXPECT_FALSE(wrapper->connect());
  std::vector<std::string> errors = log.messages("ERROR");
  // Making the wrapper and connecting both need the string, yet the fault may be logged once only.
  ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("[ORACLE] Cannot read setting oracleconnectstring: ", 0), 0u);
  EXPECT_NE(errors[0].find("a percent sign is written %% in settings.ini"), std::string::npos);
  EXPECT_EQ(log.count_containing("50%off"), 0) << "the password stays out of the log";
  EXPECT_EQ(counts.opened, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OracleTest, testing::Values(kSandboxDriver, kOracleClientDriver),
                         driver_name);

}  // namespace
}  // namespace veltrin
