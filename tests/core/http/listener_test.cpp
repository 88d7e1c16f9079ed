/*
 * Runs an HttpListener over real loopback sockets and checks what clients receive and what is
 * logged. A helper opens the listener, serves on a second thread and gathers request lines and
 * notices in two vectors. Each test sends its requests one after another, stops the helper, and
 * only then compares the logged lines, because the vectors have no lock and joining the thread is
 * what makes reading them sound.
 */
#include "core/http/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http.h"

namespace veltrin {
namespace {

using ::testing::ElementsAre;

// A listener on a free port serving on a thread of its own, with what it
// logged; the lines are read after stop().
class ServedListener {
 public:
  explicit ServedListener(HttpListener::Handler handler)
      : listener_(
            HttpLimits{}, std::move(handler),
            [this](const std::string& line) { requests.push_back(line); },
            [this](const std::string& line) { notices.push_back(line); }) {
    // Opened before the thread starts, so port() can be used as soon as the constructor returns.
    listener_.open(0);
    thread_ = std::thread([this] { listener_.serve(); });
  }
  // Covers a test left early by an exception: destroying a std::thread that is still joinable ends
  // the process.
  ~ServedListener() { stop(); }

  int port() const { return listener_.port(); }
  void stop() {
    // Makes a second call do nothing, so a test may call stop() itself and the destructor may
    // follow.
    if (!thread_.joinable()) return;
    // Must come before the join, which waits for serve() to return.
    listener_.shut_down();
    thread_.join();
  }

  // Declared before listener_, so they are built before it and destroyed after it; its log
  // callbacks write into them.
  std::vector<std::string> requests;
  std::vector<std::string> notices;

 private:
  HttpListener listener_;
  std::thread thread_;
};

TEST(HttpListenerTest, WhatEscapesTheHandlerIsLoggedOnceAndAnswered500) {
  // Declared before the listener, whose handler holds a reference to it, so it outlives the
  // serving thread.
  int calls = 0;
  ServedListener served([&calls](HttpExchange& exchange) {
    if (++calls == 1) throw std::runtime_error("the handler broke");
    // An int does not derive from std::exception and has no what(), so the notice uses a fixed
    // wording instead.
    if (exchange.target() == "/odd") throw 42;
    exchange.respond({200, "text/plain", "fine"});
  });
  EXPECT_EQ(test::http_get(served.port(), "/first").status, 500);
  EXPECT_EQ(test::http_get(served.port(), "/odd").status, 500);
  test::HttpAnswer after = test::http_get(served.port(), "/next");
  EXPECT_EQ(after.status, 200) << "serving goes on";
  EXPECT_EQ(after.body, "fine");
  served.stop();
  EXPECT_THAT(
      served.notices,
      ElementsAre("127.0.0.1 - \"GET /first\": the request handler raised: the handler broke",
                  "127.0.0.1 - \"GET /odd\": the request handler raised: an exception of no "
                  "standard type"));
  EXPECT_THAT(served.requests,
              ElementsAre("127.0.0.1 - \"GET /first\" 500", "127.0.0.1 - \"GET /odd\" 500",
                          "127.0.0.1 - \"GET /next\" 200"));
}

// Once respond() was called, a later exception adds a notice but does not turn the answer into a
// 500; the request line shows 202 as well.
TEST(HttpListenerTest, AHandlerThatAnsweredBeforeRaisingKeepsItsAnswer) {
  ServedListener served([](HttpExchange& exchange) {
    exchange.respond({202, "text/plain", "taken"});
    throw std::runtime_error("after the answer");
  });
  EXPECT_EQ(test::http_get(served.port(), "/late").status, 202);
  served.stop();
  EXPECT_THAT(served.notices,
              ElementsAre("127.0.0.1 - \"GET /late\": the request handler raised: after the "
                          "answer"));
  EXPECT_THAT(served.requests, ElementsAre("127.0.0.1 - \"GET /late\" 202"));
}

// A request in pieces and an answer larger than the socket takes at once are
// both waited for; a request whose bytes were all there is answered at once.
TEST(HttpListenerTest, RequestsInPiecesAndAnswersLargerThanTheSocketTakesArriveWhole) {
  const std::string large(32 * 1024 * 1024, 'x');
  ServedListener served([&large](HttpExchange& exchange) {
    exchange.respond({200, "text/plain", exchange.target() == "/large" ? large : "small"});
  });
  {
    test::LoopbackConnection pieces(served.port());
    pieces.send("GET /pie");
    // The pauses let the pieces arrive apart. The first cut falls inside the path, "/pie" and
    // "ces", and the blank line ending the headers comes only with the last piece.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pieces.send("ces HTTP/1.1\r\nHost: x\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pieces.send("\r\n");
    test::HttpAnswer answer = pieces.answer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "small");
  }
  {
    test::LoopbackConnection slow_reader(served.port());
    slow_reader.send("GET /large HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the socket's buffers fill
    test::HttpAnswer answer = slow_reader.answer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), large.size());
    EXPECT_EQ(answer.body, large);
  }
  EXPECT_EQ(test::http_get(served.port(), "/after").body, "small") << "serving goes on";
  served.stop();
  EXPECT_THAT(served.requests,
              ElementsAre("127.0.0.1 - \"GET /pieces\" 200", "127.0.0.1 - \"GET /large\" 200",
                          "127.0.0.1 - \"GET /after\" 200"));
}

}  // namespace
}  // namespace veltrin
