/*
 * Tests the client's downloads and posts against real peer servers instead of stubs. The suite
 * shares one folder, one certificate authority and three http_peer.py processes: a test puts a
 * file into served(), asks for it at an address from url(), and finds what a peer received in
 * recorded(). Failed downloads are judged by the target file as well as by the result, because
 * earlier content must survive them. Where peers cannot run, the shared objects stay null and the
 * tests skip.
 */
#include "util/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace veltrin::http {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// For the cases that wait for a stalled peer to time out.
const Timeouts kQuick{2s, 1s};
// For answers that must come: a loaded machine may keep the peer longer than a second.
const Timeouts kPatient{10s, 10s};

// One plain and one TLS server for the whole suite, serving files from `served`.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the null peers are never dereferenced.
    if (!test::peers_can_run()) GTEST_SKIP() << test::kNoPeersReason;
  }

  static void SetUpTestSuite() {
    if (!test::peers_can_run()) return;  // each test skips in SetUp
    folder = std::make_unique<test::TempFolder>();
    std::filesystem::create_directories(served());
    std::filesystem::create_directories(recorded());
    ca = std::make_unique<test::TestCa>(folder->path());
    auto loopback = ca->issue("loopback", "DNS:localhost,IP:127.0.0.1");
    // Signed by the same authority as the other certificate but for a different host, so that the
    // name is what sets the two TLS peers apart.
    auto elsewhere = ca->issue("elsewhere", "DNS:elsewhere.test");
    std::vector<std::string> common{"--root", served().string(), "--record", recorded().string()};
    plain = std::make_unique<test::PeerProcess>("http_peer.py", common);
    auto with_tls = [&](const test::ServerCertificate& issued) {
      auto arguments = common;
      arguments.insert(arguments.end(),
                       {"--cert", issued.certificate.string(), "--key", issued.key.string()});
      return std::make_unique<test::PeerProcess>("http_peer.py", arguments);
    };
    tls = with_tls(loopback);
    wrong_name = with_tls(elsewhere);
  }
  // The peers stop first, because they serve from and record into the folder that is removed last.
  static void TearDownTestSuite() {
    plain.reset();
    tls.reset();
    wrong_name.reset();
    ca.reset();
    folder.reset();
  }

  static std::filesystem::path served() { return folder->path() / "served"; }
  static std::filesystem::path recorded() { return folder->path() / "recorded"; }
  static std::string url(const test::PeerProcess& peer, const std::string& path,
                         const std::string& scheme = "http") {
    // Over TLS the host must match a name in the certificate. Plain requests keep the numeric
    // address, which the expected failure messages quote.
    const std::string host = scheme == "https" ? test::peer_host() : "127.0.0.1";
    return scheme + "://" + host + ":" + std::to_string(peer.port()) + path;
  }

  inline static std::unique_ptr<test::TempFolder> folder;
  inline static std::unique_ptr<test::TestCa> ca;
  inline static std::unique_ptr<test::PeerProcess> plain;
  inline static std::unique_ptr<test::PeerProcess> tls;
  inline static std::unique_ptr<test::PeerProcess> wrong_name;

  // Made anew for each test, unlike the static members above: files written to served() stay there
  // for the tests that follow.
  test::TempFolder local;
};

TEST_F(HttpClientTest, DownloadStoresTheBodyByteForByteDirectlyOrAfterARedirect) {
  // The CRLF, the lone newline at the end and the two-byte UTF-8 letter would each show a
  // conversion on the way to the file.
  std::string content = "SELECT 'a;b' FROM dual\r\n-- \xD0\x96\n";
  write_file(served() / "query.sql", content);
  HttpClient client;
  for (const char* path : {"/files/query.sql", "/redirect/query.sql"}) {
    std::filesystem::path target = local.path() / "select.sql";
    // Without this the redirected round could pass on the file that the direct round left behind.
    std::filesystem::remove(target);
    EXPECT_TRUE(client.download(url(*plain, path), target, kPatient).ok()) << path;
    EXPECT_EQ(read_file(target), content) << path;
  }
}

TEST_F(HttpClientTest, DownloadOverTlsVerifiesTheServerAgainstTheGivenAuthority) {
  write_file(served() / "tls.sql", "SELECT 1");
  std::filesystem::path target = local.path() / "select.sql";
  HttpClient trusting(ca->certificate());
  EXPECT_TRUE(trusting.download(url(*tls, "/files/tls.sql", "https"), target, kPatient).ok());
  EXPECT_EQ(read_file(target), "SELECT 1");

  struct Case {
    const char* what;
    HttpClient client;
    const test::PeerProcess& peer;
  };
  Case cases[] = {{"certificate for another name", HttpClient(ca->certificate()), *wrong_name}};
  for (const Case& c : cases) {
    // Known content to lose: finding it again below shows that the refused download did not touch
    // the target.
    write_file(target, "earlier");
    Result<void> failure =
        c.client.download(url(c.peer, "/files/tls.sql", "https"), target, kPatient);
    ASSERT_FALSE(failure.ok()) << c.what;
    EXPECT_EQ(failure.kind(), FailureKind::unreachable) << c.what << ": " << failure.reason();
    EXPECT_EQ(read_file(target), "earlier") << c.what;
  }
}

TEST_F(HttpClientTest, WithoutAGivenAuthorityAServerTheSystemDoesNotTrustIsRefused) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine's Schannel does not check a server's certificate when no CA file is "
                    "given";
  }
  write_file(served() / "tls.sql", "SELECT 1");
  std::filesystem::path target = local.path() / "select.sql";
  write_file(target, "earlier");
  Result<void> download =
      HttpClient().download(url(*tls, "/files/tls.sql", "https"), target, kPatient);
  ASSERT_FALSE(download.ok());
  EXPECT_EQ(download.kind(), FailureKind::unreachable) << download.reason();
  EXPECT_EQ(read_file(target), "earlier");

  Result<Response> post = HttpClient().post(url(*tls, "/api/200", "https"), "[]", {}, kPatient);
  ASSERT_FALSE(post.ok());
  EXPECT_EQ(post.kind(), FailureKind::unreachable) << post.reason();
}

TEST_F(HttpClientTest, AFailedDownloadNamesItsKindAndLeavesTheEarlierFile) {
  write_file(served() / "long.sql", std::string(5000, 'x'));
  struct Case {
    std::string url;
    FailureKind kind;
    // An empty text is found at position 0 of every reason, so those rows only require that the
    // reason is not empty.
    std::string in_reason;  // the peer's or the client's own words
    // Expected value of the flag that download reports through its last argument. Of these rows
    // only /broken sets it; /short is unreachable too, yet leaves it false.
    bool broke_during_transfer = false;
    Timeouts timeouts = kPatient;
  };
  // The port was bound and released again, so nothing should be listening there and the connection
  // attempt fails.
  const std::string closed_port = std::to_string(test::unused_port());
  const Case cases[] = {
      {url(*plain, "/files/missing.sql"), FailureKind::refused, "HTTP status 404"},
      {url(*plain, "/short/long.sql"), FailureKind::unreachable, ""},
      {url(*plain, "/broken/long.sql"), FailureKind::unreachable, "", true},
      {url(*plain, "/stall"), FailureKind::timed_out,
       "Read timed out: no data from 127.0.0.1 port " + std::to_string(plain->port()) + " for ",
       false, kQuick},
      {"http://127.0.0.1:" + closed_port + "/x", FailureKind::unreachable,
       "127.0.0.1 port " + closed_port},
      {"", FailureKind::bad_input, ""},
      {"http://[not an address/x", FailureKind::bad_input, ""},
  };
  HttpClient client;
  std::filesystem::path target = local.path() / "select.sql";
  for (const Case& c : cases) {
    write_file(target, "earlier");
    // Reset for each row, so that a true from the /broken row cannot leak into the next one.
    bool broke = false;
    Result<void> failure = client.download(c.url, target, c.timeouts, &broke);
    ASSERT_FALSE(failure.ok()) << c.url;
    EXPECT_EQ(broke, c.broke_during_transfer) << c.url;
    EXPECT_EQ(failure.kind(), c.kind) << c.url << ": " << failure.reason();
    EXPECT_FALSE(failure.reason().empty());
    EXPECT_NE(failure.reason().find(c.in_reason), std::string::npos) << failure.reason();
    EXPECT_EQ(read_file(target), "earlier") << c.url;
  }
  // The one entry is select.sql itself; a partial download left beside it would make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local.path()), {}), 1)
      << "no temporary file is left";
}

TEST_F(HttpClientTest, ADestinationThatCannotBeWrittenIsALocalFailure) {
  write_file(served() / "ok.sql", "SELECT 1");
  // The peer does have this file, so the missing folder is the only obstacle, and the failure must
  // be told apart from a network one.
  Result<void> failure = HttpClient().download(
      url(*plain, "/files/ok.sql"), local.path() / "no-such-folder" / "select.sql", kPatient);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.kind(), FailureKind::local_file);
}

TEST_F(HttpClientTest, PostSendsBodyAndHeadersAndReturnsAnyStatus) {
  // The letter outside ASCII takes two bytes in UTF-8, so a length counted in characters would cut
  // the body short.
  std::string body = R"([{"name": "Ж", "price": 100.5}])";
  HttpClient client(ca->certificate());
  Result<Response> result =
      client.post(url(*tls, "/api/201", "https"), body,
                  {{"Content-Type", "application/json"}, {"X-QX-Token", "t0k"}}, kPatient);
  ASSERT_TRUE(result.ok()) << result.reason();
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "answer 201");
  EXPECT_GE(result->elapsed_seconds, 0.0);
  bool saw_length = false;
  for (const auto& [name, value] : result->headers) {
    // The peer's body "answer 201" is 10 bytes long. The name is compared with its capitals, so
    // headers must come back as the server spelled them.
    if (name == "Content-Length") saw_length = value == "10";
  }
  EXPECT_TRUE(saw_length);

  std::vector<std::filesystem::path> bodies;
  for (const auto& entry : std::filesystem::directory_iterator(recorded())) {
    if (entry.path().extension() == ".body") bodies.push_back(entry.path());
  }
  // The folder is shared by the suite and may hold bodies of earlier posts. Directory order is
  // unspecified, so the names are sorted and the last is taken as the newest, which relies on the
  // peer naming its files in rising order.
  std::sort(bodies.begin(), bodies.end());
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(read_file(bodies.back()), body);
  // The headers lie beside the body under the same name with .json. The path is copied first
  // because replace_extension changes the object it is called on.
  auto record = nlohmann::json::parse(
      read_file(std::filesystem::path(bodies.back()).replace_extension(".json")));
  EXPECT_EQ(record["headers"]["X-QX-Token"], "t0k");
  EXPECT_EQ(record["headers"]["Content-Type"], "application/json");
  // An Expect header would ask the server for permission before the body is sent, adding a wait to
  // the post.
  EXPECT_FALSE(record["headers"].contains("Expect"));
}

TEST_F(HttpClientTest, APostWithoutAnswerNamesItsKind) {
  struct Case {
    std::string url;
    FailureKind kind;
  };
  const Case cases[] = {
      {url(*plain, "/api/stall"), FailureKind::timed_out},
      {"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/api",
       FailureKind::unreachable},
      {"", FailureKind::bad_input},
  };
  for (const Case& c : cases) {
    // The short timeouts matter for the stalled row, which ends only when they run out; an empty
    // address fails as bad input.
    Result<Response> result = HttpClient().post(c.url, "[]", {}, kQuick);
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_EQ(result.kind(), c.kind) << c.url << ": " << result.reason();
  }
  // Here only the failure is required, not its kind. The patient timeouts give a slow peer time to
  // send its garbage, so the case does not turn into a mere timeout.
  Result<Response> garbage = HttpClient().post(url(*plain, "/api/garbage"), "[]", {}, kPatient);
  EXPECT_FALSE(garbage.ok()) << "an answer that is not HTTP is no response";
}

}  // namespace
}  // namespace veltrin::http
