// Bad HTTP input to the metrics endpoint: a head far beyond its bound, binary
// noise, an unknown path, a POST, another host's name, a head that never
// ends, a thousand idle connections. Each is refused or closed, and none delays a command's frame.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "faults/fault_bed.h"
#include "support/http_client.h"

namespace faults {
namespace {

const std::string kGateway = "gw-garbled";
constexpr int kMetricsPort = 9464;
constexpr int kIdleConnections = 1000;

std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return noise;
}

class HttpInputTest : public ::testing::Test {
 protected:
  HttpInputTest() : bed_(Options()), gateway_(bed_.broker(), kGateway) {
    bed_.startAdapter();
    bed_.platform().publish("/orvex/device/report/" + kGateway + "/IotCfg", BreakerConfig(1, 1));
  }

  static FaultBed::Options Options() {
    FaultBed::Options options;
    options.adapterLevel = "info";
    options.adapterArguments = {"-metrics", "127.0.0.1:" + std::to_string(kMetricsPort)};
    return options;
  }

  // Sends a command and waits for its frame; the time it took.
  std::chrono::milliseconds commandFrame() {
    const size_t before = gateway_.peer().receivedMatching(Frame(kGateway, kBreakerOnFrame)).size();
    const auto sent = std::chrono::steady_clock::now();
    bed_.platform().publish("/iot/input/" + kGateway, SwitchCommand(1, 1));
    const auto frames = gateway_.peer().waitForCount(Frame(kGateway, kBreakerOnFrame), before + 1, 5s);
    EXPECT_GT(frames.size(), before) << "the command sent no frame";
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  }

  FaultBed bed_;
  GarbledGateway gateway_;
};

TEST_F(HttpInputTest, BadRequestsAreRefusedOrClosedWhileCommandsGoOutAtOnce) {
  struct Case {
    const char* name;
    std::string request;
    std::string replyStart;  // empty: only closed
  };
  const std::vector<Case> cases = {
      {"a 200 KB head", "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(200 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"binary noise", Noise(64 * 1024), ""},
      {"an unknown path", "GET /secrets HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"a POST", "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 405 "},
      {"another host", "GET /metrics HTTP/1.1\r\nHost: attacker.example\r\n\r\n", "HTTP/1.1 421 "},
      {"a head that never ends", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply;
    const auto started = std::chrono::steady_clock::now();
    std::thread client([&] { reply = testing_support::RawExchange(kMetricsPort, c.request, 30s); });
    const auto frame = commandFrame();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the connection was never closed";
    if (!c.replyStart.empty()) {
      EXPECT_EQ(reply.rfind(c.replyStart, 0), 0u) << reply.substr(0, 200);
    }
    std::printf("[ http     ] %s: command frame after %lld ms\n", c.name, static_cast<long long>(frame.count()));
  }
  const auto page = testing_support::HttpGet(kMetricsPort, "/metrics");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << page->head;
}

TEST_F(HttpInputTest, AThousandIdleConnectionsHoldUpNoCommandAndTheEndpointServesAgain) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  std::vector<int> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    const int fd = testing_support::ConnectLocal(kMetricsPort);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), static_cast<size_t>(kIdleConnections));
  const auto frame = commandFrame();
  // The adapter closes what it does not serve and, a few seconds on, the idle
  // ones; the endpoint answers again while the client still holds them all.
  std::optional<testing_support::HttpReply> page;
  EXPECT_TRUE(WaitUntil(
      [&] {
        page = testing_support::HttpGet(kMetricsPort, "/metrics", 2s);
        return page && page->status == 200;
      },
      30s));
  commandFrame();
  for (int fd : idle) ::close(fd);
  std::printf("[ http     ] %d idle connections: command frame after %lld ms\n", kIdleConnections,
              static_cast<long long>(frame.count()));
}

}  // namespace
}  // namespace faults
