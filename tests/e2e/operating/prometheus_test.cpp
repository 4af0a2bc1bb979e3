// Debian's Prometheus scrapes the adapter's metrics endpoint and holds the
// values the test's gateway caused, read back through its own query API.
#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e/device_frames.h"
#include "e2e/e2e_fixture.h"
#include "support/child_process.h"
#include "support/http_client.h"

namespace e2e {
namespace {

using testing_support::HttpGet;

// A Prometheus server run as a child process, scraping one target every second, with its web API
// on its own free port and its storage under the given directory.
class Prometheus {
 public:
  Prometheus(const std::string& directory, int target) : port_(testing_support::Broker::FreePort()) {
    const std::string config = directory + "/prometheus.yml";
    // The scrape target is the adapter's metrics port on loopback.
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n"
                          << "scrape_configs:\n  - job_name: iot-adapter\n    static_configs:\n"
                          << "      - targets: ['127.0.0.1:" << target << "']\n";
    process_.start({"/usr/bin/prometheus", "--config.file=" + config, "--storage.tsdb.path=" + directory + "/tsdb",
                    "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                   directory + "/prometheus.log");
  }

  // Polls the readiness endpoint every 200 ms, each request waiting up to 2 s, until it answers
  // 200 or the time-out passes.
  bool waitReady(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto reply = HttpGet(port_, "/-/ready", 2s);
      if (reply && reply->status == 200) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The value of an instant query's only sample, as Prometheus writes it.
  std::optional<std::string> value(const std::string& query) {
    // The query is URL-encoded, since label selectors hold braces and quotes.
    const auto reply = HttpGet(port_, "/api/v1/query?query=" + testing_support::UrlEncode(query));
    if (!reply || reply->status != 200) return std::nullopt;
    // Parsing with exceptions off: a body that is not JSON becomes a discarded value and gives
    // nullopt.
    const auto answer = nlohmann::json::parse(reply->body, nullptr, false);
    if (answer.is_discarded() || answer.value("status", "") != "success") return std::nullopt;
    const auto& result = answer["data"]["result"];
    // No series, or several, gives nullopt, so each query must select exactly one series.
    if (!result.is_array() || result.size() != 1) return std::nullopt;
    // An instant sample is a [time, "value"] pair; index 1 is the value as a string.
    return result[0]["value"][1].get<std::string>();
  }

 private:
  int port_;
  testing_support::ChildProcess process_;
};

TEST_F(AdapterEndToEnd, PrometheusScrapesTheAnswersAndSubDevicesTheGatewayCaused) {
  const int metricsPort = testing_support::Broker::FreePort();
  // The metrics endpoint on a free loopback port; startAdapter is not used because it passes no
  // arguments.
  adapter_.start({"-metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(platform_->waitFor(testing_support::OnTopicWithBody(kStateTopic, kHello), 10s));
  ScriptedGateway gateway(broker_, "gw1");
  gateway.answer(kBreakerStateQuery, BreakerOnAnswer());
  gateway.answer(kBreakerPowerQuery, BreakerPowerAnswer());
  publish(ConfigTopic("gw1"), kBreakerConfig);
  // The first poll cycle: both queries answered. The next is a minute away.
  const std::string answered = "\niot_adapter_answers_total{gateway=\"gw1\"} 2\n";
  std::string page;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (page.find(answered) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // A failed fetch keeps the previous page and the loop tries again 100 ms later.
    if (const auto reply = HttpGet(metricsPort, "/metrics")) page = reply->body;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(page.find(answered), std::string::npos) << page;

  // Prometheus starts only once the endpoint shows both answers, so every scrape it takes already
  // holds them.
  Prometheus prometheus(broker_.directory(), metricsPort);
  ASSERT_TRUE(prometheus.waitReady(30s)) << "Prometheus did not start";
  std::optional<std::string> scrapes;
  const auto scraped = std::chrono::steady_clock::now() + 30s;
  // count_over_time counts the samples kept in 5 minutes, one per successful scrape; no answer yet
  // counts as 0.
  while (std::stoi(scrapes.value_or("0")) < 2 && std::chrono::steady_clock::now() < scraped) {
    scrapes = prometheus.value("count_over_time(iot_adapter_gateways[5m])");
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(std::stoi(scrapes.value_or("0")), 2) << "fewer than two scrapes";
  EXPECT_EQ(prometheus.value("iot_adapter_answers_total{gateway=\"gw1\"}"), "2");
  // One answered poll put the breaker online, so the online gauge is 1 and the offline one 0.
  EXPECT_EQ(prometheus.value("iot_adapter_sub_devices{gateway=\"gw1\",state=\"online\"}"), "1");
  EXPECT_EQ(prometheus.value("iot_adapter_sub_devices{gateway=\"gw1\",state=\"offline\"}"), "0");
  // up is 1 when Prometheus's last scrape of the target succeeded.
  EXPECT_EQ(prometheus.value("up{job=\"iot-adapter\"}"), "1");
}

}  // namespace
}  // namespace e2e
