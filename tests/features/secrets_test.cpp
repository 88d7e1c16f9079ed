// Runs every feature with distinctive secrets, the failures included, and
// looks for them wherever the program writes: none may be there but in
// settings.ini and in the login itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/open_connection.h"
#include "core/http/server.h"
#include "core/log/logger.h"
#include "core/settings/config.h"
#include "features/price_export.h"
#include "features/tasks.h"
#include "features/veltrin_logic.h"
#include "support/loopback_http.h"
#include "support/peer_process.h"
#include "support/raw_sqlite.h"
#include "support/smtp_peers.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// Distinctive texts that nothing else in the files would contain by chance, so a plain substring
// search is enough to find a leak.
const std::string kDatabasePassword = "Db-Secret-7731";
const std::string kMailPassword = "Mail-Secret-4409";
const std::string kToken = "Token-Secret-2286";
const std::string kConnectString = "veltrin/" + kDatabasePassword + "@sandbox:pms.db";
constexpr const char* kSender = "hotel@example.test";
const char* const kDocument = R"({"prices": [
  {"date": "2026-03-01", "category": "DBL", "ratecode": "BAR", "price": 100, "guests": 2}]})";

// Gives the export tasks local peers for files, price posts and mail, all reached through one
// shared settings object. Tests change those settings between runs, and run_exports() builds new
// tasks that read them.
class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() also skips the test body, so the null peer and smtp pointers are not
    // dereferenced.
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
    // The peer is started with both paths, so the folders and the two SQL files are put in place
    // first.
    std::filesystem::create_directories(served);
    std::filesystem::create_directories(recorded);
    test::write_file(served / "main.sql", "SELECT category FROM pms_rates");
    test::write_file(served / "blocks.sql", "SELECT age_category FROM pms_child_rates");
    peer = std::make_unique<test::PeerProcess>(
        "http_peer.py",
        std::vector<std::string>{"--root", served.string(), "--record", recorded.string()});
    smtp = std::make_unique<test::SmtpPeer>(outside.path() / "mail", "plain", nullptr, kSender,
                                            kMailPassword);
    // The settings come after the peers because they hold the ports on which the peers listen.
    settings = std::make_shared<Config>("settings.ini");
    // Zero months narrows the price range to today, for which the test inserts a row. Deeper
    // logging turns on the request dumps, one more place where a secret could end up.
    settings->set_all({{"oracleconnectstring", kConnectString},
                       {"hotel_key", "HOTEL1"},
                       {"url", served_url("/files/main.sql")},
                       {"block-url", served_url("/files/blocks.sql")},
                       {"sendfrom", kSender},
                       {"sendto", "ops@example.test"},
                       {"pwd", kMailPassword},
                       {"mailserver", "127.0.0.1"},
                       {"port", std::to_string(smtp->port())},
                       {"ssl", "0"},
                       {"api_url", served_url("/api/200")},
                       {"token", kToken},
                       {"months", "0"},
                       {"deeper_logging", "1"}});
  }

  std::string served_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(peer->port()) + path;
  }

  // Runs both export tasks, keeping the reasons of their failures.
  void run_exports() {
    ExportEnvironment exports;
    exports.settings = settings;
    Result<void> mailed = ExportMailerTask(exports).execute();
    PriceExportEnvironment prices;
    prices.settings = settings;
    Result<void> priced = PriceExportTask(prices).execute();
    // Pointers avoid copying the results; both outlive the loop. Reasons pile up over several
    // calls, so the test can search them together at the end.
    for (const Result<void>* run : {&mailed, &priced}) {
      if (!*run) failure_reasons.push_back(run->reason());
    }
  }

  // Every file under `folder` holding `secret`, but those in `allowed`.
  static std::vector<std::string> files_holding(const std::filesystem::path& folder,
                                                const std::string& secret,
                                                const std::vector<std::string>& allowed = {}) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::string name = entry.path().filename().string();
      // Only the bare file name is compared, so an allowed name is passed over in any subfolder.
      if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) continue;
      if (test::read_file(entry.path()).find(secret) != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // Lies apart from the working folder because the recorded posts rightly carry the token, and the
  // search of "." would report them. It is declared before `served` and `recorded`, whose
  // initialisers use its path.
  test::TempFolder outside;
  std::filesystem::path served = outside.path() / "served";
  std::filesystem::path recorded = outside.path() / "recorded";
  // Declared before log_files, whose "log" is a relative path. Members are destroyed in reverse
  // order, so the peers go before the folders they use.
  test::TempWorkingFolder folder;
  LoggerManager log_files{"log"};
  std::unique_ptr<test::PeerProcess> peer;
  std::unique_ptr<test::SmtpPeer> smtp;
  std::shared_ptr<Config> settings;
  std::vector<std::string> failure_reasons;
};

TEST_F(SecretsTest, NoSecretIsWrittenAnywhereButInTheSettings) {
  // Opening the database once before the raw insert makes sure that pms.db and its tables are
  // there.
  db::open_connection(kConnectString)->close();
  test::RawSqlite("pms.db").exec(
      "INSERT INTO pms_rates VALUES (date('now', 'localtime'), 'DBL', 'BAR', 2, 100)");
  run_exports();
  // Without these two checks the search could pass just because no mail or dump was ever written.
  ASSERT_EQ(smtp->messages().size(), 2u) << "both mails went out";
  ASSERT_TRUE(std::filesystem::exists("log/price_export")) << "the posts were dumped";

  {
    HttpServerParts parts;
    parts.config = settings;
    parts.oracle.settings = settings;
    parts.loading = price_loading();
    // Port 0 lets the system choose a free port, which server.port() then reports.
    VeltrinHTTPServer server(0, 2, parts);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(test::http_post(server.port(), "/load", kDocument).status, 200);
    // A document with a missing field is also answered with 200, so its failure shows in the log
    // and not in the answer.
    EXPECT_EQ(test::http_post(server.port(), "/load", R"({"prices": [{"date": "x"}]})").status,
              200);
    // Loads go on after their answer, so the log is complete only once they have ended.
    server.wait_for_loads();
  }

  // Every failure once: a refused login at each peer, a refused post.
  settings->set_all(
      {{"oracleconnectstring", "veltrin/wrong-" + kDatabasePassword + "@sandbox:pms.db"},
       {"pwd", "wrong-" + kMailPassword},
       {"api_url", served_url("/api/500")}});
  // The wrong passwords are the real ones behind a "wrong-" prefix, so a leaked attempt is found
  // by the same search.
  run_exports();
  // The refused login ended the price export before any post. This run restores the connection but
  // leaves the mail password wrong, so the refusals by the mail server and the price service are
  // reached as well.
  settings->set_all({{"oracleconnectstring", kConnectString}, {"api_url", served_url("/api/500")}});
  run_exports();

  // In the recorded requests the passwords must not occur at all. The token must be in as many
  // files as its header name, so it travels with that header and nowhere else.
  for (const std::string& secret : {kDatabasePassword, kMailPassword, kToken}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(files_holding(".", secret, {"settings.ini"}), std::vector<std::string>{});
    EXPECT_EQ(files_holding(outside.path() / "mail", secret), std::vector<std::string>{})
        << "the mails themselves";
    // The token goes to the price service in its header: the login itself.
    EXPECT_EQ(files_holding(recorded, secret, {}).size(),
              secret == kToken ? files_holding(recorded, "X-QX-Token").size() : 0u);
    for (const std::string& reason : failure_reasons) {
      EXPECT_EQ(reason.find(secret), std::string::npos) << "the task run's reason: " << reason;
    }
  }
  EXPECT_TRUE(std::any_of(
      failure_reasons.begin(), failure_reasons.end(),
      [](const std::string& reason) { return reason.find("ORA-01017") != std::string::npos; }))
      << "the database's refusal reached a task run's reason";
  // Proves that the failures really happened; otherwise the absence of secrets would say nothing
  // about the error paths.
  const std::string log = test::read_file("log/veltrin.log");
  for (const char* failure : {"ORA-01017", "SMTP authentication failed", "Status 500",
                              "Missing required field in price data"}) {
    EXPECT_NE(log.find(failure), std::string::npos) << "the failure was met: " << failure;
  }
}

}  // namespace
}  // namespace veltrin
