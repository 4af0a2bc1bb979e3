// What the connection-service tests share: a broker of their own, a service
// on the test's loop (virtual time: pauses pass when the test moves time; the
// broker's answers are awaited in real time), the adapter's subscriptions,
// and a recorder of what reaches the callback.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/mqtt/service.h"
#include "adapter/lib/topic/topic.h"
#include "support/broker.h"
#include "support/test_loop.h"
#include "support/log_capture.h"
#include "support/mqtt_peer.h"

namespace mqtt_testing {

using namespace std::chrono_literals;
using adapter::log::Level;

inline const std::string kStateTopic = "/app/orvex/state/AppStateReport";
inline const std::string kOnline = R"({"state":"online"})";
inline const std::string kOffline = R"({"state":"offline"})";

struct Delivery {
  adapter::topic::Value topic;
  std::string body;
};

// Records every call of the message callback.
class Deliveries {
 public:
  adapter::mqtt::MqMsgHandler handler() {
    return [this](adapter::topic::Value& topic, const std::string& body) {
      deliveries_.push_back({topic, body});
      return Handled();
    };
  }
  const std::vector<Delivery>& all() const { return deliveries_; }
  size_t size() const { return deliveries_.size(); }

 private:
  static adapter::runtime::Task<adapter::RetCode> Handled() { co_return adapter::kRetOK; }
  std::vector<Delivery> deliveries_;
};

class ConnectionServiceTest : public ::testing::Test {
 protected:
  ~ConnectionServiceTest() override { loop.shutdown(); }

  // Waits for the broker (real time) while the loop runs; virtual time stands still.
  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds realLimit = 10s) {
    return loop.runUntil(condition, realLimit);
  }
  // Lets `pause` of virtual time pass, then waits for the broker as above.
  bool after(adapter::runtime::Clock::duration pause, const std::function<bool()>& condition) {
    loop.advance(pause);
    return waitUntil(condition);
  }

  // Registration waits for the first connection attempt.
  adapter::RetCode registerClients(const std::string& prefix, int count, adapter::mqtt::MqMsgHandler handler,
                                   const adapter::mqtt::MQTTInfo& settings) {
    return registerClients(service, prefix, count, std::move(handler), settings);
  }
  adapter::RetCode registerClients(adapter::mqtt::service& on, const std::string& prefix, int count,
                                   adapter::mqtt::MqMsgHandler handler, const adapter::mqtt::MQTTInfo& settings) {
    auto registered = loop.start(on.RegisterSubscribeHandler(prefix, count, std::move(handler), settings));
    if (!waitUntil([&] { return registered.ready(); }, 40s)) throw std::runtime_error("registration did not end");
    return registered.get();
  }
  // Registers one client under `prefix` and waits until its publishing task
  // runs: by then it has subscribed and published its hello.
  ::testing::AssertionResult registerRunningClient(const std::string& prefix, const adapter::mqtt::MQTTInfo& settings) {
    if (registerClients(prefix, 1, deliveries.handler(), settings) != adapter::kRetOK) {
      return ::testing::AssertionFailure() << "registration of " << prefix << " failed";
    }
    if (!waitRunning(prefix + "_0")) return ::testing::AssertionFailure() << prefix << "_0 is not running";
    return ::testing::AssertionSuccess();
  }
  adapter::RetCode publish(adapter::mqtt::Message message) {
    return loop.run(adapter::mqtt::PublishMessage(queue, std::move(message)));
  }

  // Ids of the test's own, so brokers' logs tell the tests apart.
  static std::string uniquePrefix(const std::string& tag = "") {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("it_") + test->name() + tag + "_" + std::to_string(getpid());
  }

  // The adapter's subscriptions, hello and will, on this test's broker.
  adapter::mqtt::MQTTInfo adapterSettings() const { return adapterSettings(broker); }
  static adapter::mqtt::MQTTInfo adapterSettings(const testing_support::Broker& on) {
    adapter::mqtt::MQTTInfo settings;
    settings.Host = on.host();
    settings.Port = on.port();
    for (const char* filter : {"/iot/output/#", "/iot/input/#", "/orvex/device/report/+/IotCfg"}) {
      settings.Topics.push_back({filter});
    }
    settings.Hello.push_back({kStateTopic, kOnline, true});
    settings.Will.push_back({kStateTopic, kOffline, true});
    return settings;
  }

  static std::string connectedLine(const std::string& clientId) {
    return "[PROTOCOL V3]v3客户端与Broker建立连接, client id:" + clientId + "\n";
  }

  // Waits until the client has logged its connection `times` times.
  bool waitConnected(const std::string& clientId, int times = 1) {
    return waitUntil([&] { return logs.count(Level::Info, connectedLine(clientId)) >= times; });
  }

  // Waits until the client's publishing task has started after the `times`th
  // connection: by then it has subscribed and published its hello.
  bool waitRunning(const std::string& clientId, int times = 1) {
    return waitUntil([&] { return logs.count(Level::Info, "client:" + clientId + " is run now") >= times; });
  }
  // Waits until the callback has been called `count` times in all.
  bool waitDelivered(size_t count, std::chrono::milliseconds realLimit = 10s) {
    return waitUntil([&] { return deliveries.size() >= count; }, realLimit);
  }

  testing_support::LogCapture logs;
  testing_support::Broker broker;
  testing_support::TestLoop loop;
  adapter::mqtt::PublishQueue queue;
  adapter::mqtt::service service{loop.executor(), queue, broker.password()};
  Deliveries deliveries;
};

}  // namespace mqtt_testing
