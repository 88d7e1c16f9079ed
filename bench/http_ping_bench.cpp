// GET /ping requests per second, one connection per request (the server closes
// each), next to nginx answering `return 200` on another loopback port in the
// same run; with 1 and with 1000 tracked addresses, since every recorded
// request rewrites the IP file. Run it in a scratch folder: it writes there.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/http/ip_manager.h"
#include "core/http/server.h"
#include "features/veltrin_logic.h"
#include "support/loopback_http.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using veltrin::test::LoopbackConnection;

// Seconds taken by `count` GET /ping, each on a connection of its own.
double seconds_for(int port, int count) {
  auto started = Clock::now();
  for (int i = 0; i < count; ++i) {
    LoopbackConnection connection(port);
    connection.send("GET /ping HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    if (connection.answer().status != 200) throw std::runtime_error("a request failed");
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// Requests per second of ours and of nginx, measured in alternating rounds so
// that the machine's other load falls on both alike.
std::pair<double, double> requests_per_second(int ours, int nginx, int count) {
  constexpr int kRound = 100;
  seconds_for(ours, 20);  // warm-up
  seconds_for(nginx, 20);
  double ours_seconds = 0, nginx_seconds = 0;
  for (int done = 0; done < count; done += kRound) {
    ours_seconds += seconds_for(ours, kRound);
    nginx_seconds += seconds_for(nginx, kRound);
  }
  return {count / ours_seconds, count / nginx_seconds};
}

// nginx in the foreground on `port`, stopped with the object.
class Nginx {
 public:
  explicit Nginx(int port) {
    std::filesystem::path folder = std::filesystem::absolute("nginx");
    std::filesystem::create_directories(folder / "logs");
    std::ofstream(folder / "nginx.conf")
        << "daemon off; master_process off; worker_processes 1;\n"
        << "pid " << (folder / "nginx.pid").string() << ";\n"
        << "error_log " << (folder / "logs/error.log").string() << ";\n"
        << "events { worker_connections 1024; }\n"
        << "http { access_log off; server { listen 127.0.0.1:" << port
        << "; location / { default_type application/json; return 200 '{\"status\": \"ok\"}'; } } "
           "}\n";
    std::string prefix = folder.string() + "/";
    std::string conf = (folder / "nginx.conf").string();
    const char* argv[] = {"nginx",      "-p", prefix.c_str(), "-c",
                          conf.c_str(), "-e", "stderr",       nullptr};
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("nginx could not be started (package nginx-light)");
    wait_until_listening(port);
  }
  ~Nginx() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  static void wait_until_listening(int port) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      try {
        LoopbackConnection probe(port);
        return;
      } catch (const std::exception&) {
      }
    }
    throw std::runtime_error("nginx did not listen");
  }
  pid_t pid_ = 0;
};

// A free loopback port, found by letting our own server pick one.
void started_or_raise(veltrin::VeltrinHTTPServer& server) {
  if (veltrin::Result<void> started = server.start(); !started)
    throw std::runtime_error("the server did not start: " + started.reason());
}

int free_port(veltrin::HttpServerParts parts) {
  veltrin::VeltrinHTTPServer probe(0, 1, std::move(parts));
  started_or_raise(probe);
  int port = probe.port();
  (void)probe.stop();  // a failure is logged
  return port;
}

void track_addresses(veltrin::IPManager& manager, int count) {
  for (int i = 1; i < count; ++i)
    manager.set_ip_status("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                          "allowed");
}

}  // namespace

int main() {
  std::ofstream("settings.ini") << "[settings]\n";
  auto config = std::make_shared<veltrin::Config>();
  auto quiet = std::make_shared<veltrin::UnifiedLogger>();  // no sink: records are dropped
  veltrin::HttpServerParts parts;
  parts.loading = veltrin::price_loading();
  parts.config = config;
  parts.logger = {"HTTP", quiet};
  parts.status = {.queue_status = [] { return nlohmann::ordered_json::object(); },
                  .scheduler_status = [] { return nlohmann::ordered_json::object(); }};

  int nginx_port = free_port(parts);
  Nginx nginx(nginx_port);
  veltrin::VeltrinHTTPServer server(0, 5, parts);
  started_or_raise(server);

  std::printf("GET /ping, one connection per request\n");
  auto report = [](const char* label, std::pair<double, double> rates, double target) {
    std::printf("  %-13s veltrin %8.0f req/s, nginx %8.0f req/s, ratio %.2f", label, rates.first,
                rates.second, rates.first / rates.second);
    if (target > 0) std::printf(" (target %.1f)", target);
    std::printf("\n");
  };
  report("no IP check:", requests_per_second(server.port(), nginx_port, 3000), 0);
  for (int tracked : {1, 1000}) {
    std::filesystem::remove("ip_access.json");
    veltrin::IPManager manager("ip_access.json", config, {"IPMANAGER", quiet});
    track_addresses(manager, tracked);  // the client itself makes the last one
    server.set_ip_manager(&manager);
    auto rates = requests_per_second(server.port(), nginx_port, 3000);
    server.set_ip_manager(nullptr);
    report(tracked == 1 ? "1 tracked:" : "1000 tracked:", rates, tracked == 1 ? 1.0 : 0.9);
  }
  (void)server.stop();  // a failure is logged
  return 0;
}
