// The metrics endpoint over loopback, with the adapter's own services: one
// render serves every scrape within the share interval (pipelined ones too,
// and clients that never read), and only the adapter's own host names are
// served.
#include "iot/health/metrics_endpoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/http/shared_render.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/mqtt/service.h"
#include "iot/health/metrics_page.h"
#include "support/raw_client.h"
#include "support/test_loop.h"

namespace iot::health {
namespace {

using namespace std::chrono_literals;
using testing_support::Get;
using testing_support::RawClient;

class MetricsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    devices_->getDCB("gw-a");
    devices_->getDCB("gw-b");
    endpoint_ = std::make_unique<MetricsEndpoint>(loop_.executor(), devices_, connections_, answers_);
    ASSERT_FALSE(endpoint_->listen({"127.0.0.1", 0, ""}));
  }
  ~MetricsOverHttp() override { loop_.shutdown(); }

  // The page a reading client gets now.
  std::string scrape() {
    RawClient client(loop_, endpoint_->port());
    client.send(Get("/metrics", "Connection: close\r\n"));
    EXPECT_TRUE(client.waitClosed());
    return client.received();
  }

  testing_support::TestLoop loop_;
  adapter::mqtt::PublishQueue queue_;
  adapter::mqtt::service connections_{loop_.executor(), queue_, "password"};
  const adapter::protocol::sign::Signer signer_{"metrics-key01"};
  std::shared_ptr<device::service> devices_ =
      std::make_shared<device::service>(device::Context{loop_.executor(), queue_, signer_, {}, nullptr});
  adapter::metrics::Histogram answers_{AnswerSecondsBounds()};
  std::unique_ptr<MetricsEndpoint> endpoint_;
};

TEST_F(MetricsOverHttp, ScrapesWithinTheShareIntervalGetOnePageWhoeverReadsIt) {
  EXPECT_NE(scrape().find("\niot_adapter_gateways 2\n"), std::string::npos);
  devices_->getDCB("gw-c");
  // Clients that ask eight times at once and never read the answers.
  std::vector<std::unique_ptr<RawClient>> greedy;
  for (int i = 0; i < 16; ++i) {
    greedy.push_back(std::make_unique<RawClient>(loop_, endpoint_->port(), 4096));
    std::string eight;
    for (int n = 0; n < 8; ++n) eight += Get("/metrics");
    ASSERT_TRUE(greedy.back()->send(eight));
  }
  const std::string shared = scrape();
  EXPECT_NE(shared.find("\niot_adapter_gateways 2\n"), std::string::npos) << "rendered again within the interval";
  loop_.advance(adapter::http::kShareInterval);
  EXPECT_NE(scrape().find("\niot_adapter_gateways 3\n"), std::string::npos) << "a page older than the interval";
}

TEST_F(MetricsOverHttp, RefusesAnotherHostsName) {
  RawClient client(loop_, endpoint_->port());
  client.send("GET /metrics HTTP/1.1\r\nHost: attacker.example\r\n\r\n");
  EXPECT_TRUE(client.waitClosed());
  EXPECT_TRUE(client.received().starts_with("HTTP/1.1 421 Misdirected Request\r\n")) << client.received();
  EXPECT_EQ(client.received().find("iot_adapter"), std::string::npos);
}

}  // namespace
}  // namespace iot::health
