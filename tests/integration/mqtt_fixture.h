// What the connection-service tests share: a broker of their own, fast timing,
// the adapter's subscriptions, and a recorder of what reaches the callback.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/topic/topic.h"
#include "support/broker.h"
#include "support/event_loop.h"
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

// Records every call of the message callback. Clients live as long as the
// process, so the callback shares the records rather than pointing at the test.
class Deliveries {
 public:
  adapter::mqtt::MqMsgHandler handler() const {
    return [state = state_](adapter::topic::Value& topic, const std::string& body) {
      std::lock_guard lock(state->mutex);
      state->deliveries.push_back({topic, body});
      state->changed.notify_all();
      return Handled();
    };
  }

  // The deliveries made once there are `count` of them, or after `timeout`.
  std::vector<Delivery> waitForCount(size_t count, std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->deliveries.size() >= count; });
    return state_->deliveries;
  }

  std::vector<Delivery> all() const {
    std::lock_guard lock(state_->mutex);
    return state_->deliveries;
  }

 private:
  static adapter::runtime::Task<adapter::RetCode> Handled() { co_return adapter::kRetOK; }

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Durations scaled down; the library needs a keep-alive of 5 s at least.
inline adapter::mqtt::Timing fastTiming() {
  adapter::mqtt::Timing timing;
  timing.connectRetryPause = 300ms;
  timing.resubscribePause = 300ms;
  timing.keepAlive = 5s;
  timing.connectTimeout = 5s;
  timing.reconnectDelayMin = 100ms;
  timing.reconnectDelayMax = 400ms;
  return timing;
}

class ConnectionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter::mqtt::SetPassword(broker.password());
    adapter::mqtt::SetTiming(fastTiming());
  }

  // RegisterSubscribeHandler on the loop of the test process: clients are
  // never removed, so they live there for the rest of the process.
  static adapter::RetCode registerClients(const std::string& prefix, int count, adapter::mqtt::MqMsgHandler handler,
                                          const adapter::mqtt::MQTTInfo& settings) {
    return testing_support::ProcessLoop().run(
        adapter::mqtt::RegisterSubscribeHandler(prefix, count, std::move(handler), settings));
  }
  // PublishMessage on the clients' loop.
  static adapter::RetCode publish(adapter::mqtt::Message message) {
    return testing_support::ProcessLoop().run(adapter::mqtt::PublishMessage(std::move(message)));
  }

  // The registry is process-wide: every test uses prefixes of its own.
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

  testing_support::LogCapture logs;
  testing_support::Broker broker;
  Deliveries deliveries;
};

}  // namespace mqtt_testing
