// A real mosquitto on the adapter's fixed address 127.0.0.1:8883, a platform
// peer that watches the adapter's state and reports, and the built adapter
// with fresh secrets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/adapter_process.h"
#include "support/port_check.h"
#include "support/wall_clock.h"
#include "e2e/scripted_gateway.h"
#include "e2e/wire.h"
#include "support/broker.h"
#include "support/mqtt_peer.h"

namespace e2e {

inline const std::string kStateTopic = "/app/orvex/state/AppStateReport";
inline const std::string kHello =
    R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"online","app_name":"adapter"})";
inline const std::string kWill =
    R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"offline","app_name":"adapter"})";

inline std::string StatusTopic(const std::string& gateway) { return "/orvex/device/report/" + gateway + "/IotStatus"; }
inline std::string EnvsTopic(const std::string& gateway) {
  return "/orvex/device/report/" + gateway + "/ThirdPartEnvsReport";
}
inline std::string ConfigTopic(const std::string& gateway) { return "/orvex/device/report/" + gateway + "/IotCfg"; }

class AdapterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A broker of someone else's on the port would take the adapter's
    // connection and refuse ours: say so plainly.
    ASSERT_TRUE(testing_support::PortFree(8883, 15s)) << "something else listens on 127.0.0.1:8883";
    broker_.start();
    platform_ = std::make_unique<testing_support::MqttPeer>(broker_);
    platform_->subscribe("/app/#");
    platform_->subscribe("/orvex/device/report/#");
  }

  void TearDown() override {
    const std::string log = adapter_.log();
    EXPECT_EQ(log.find(broker_.password()), std::string::npos) << "the broker password is in the adapter's log";
    EXPECT_EQ(log.find(signKey_), std::string::npos) << "the signing key is in the adapter's log";
    if (HasFailure()) std::cerr << "--- adapter log ---\n" << log << "--- end of adapter log ---\n";
  }

  // Starts the adapter and waits for its retained "online" state message,
  // after which its subscriptions are in place.
  void startAdapter() {
    adapter_.start();
    ASSERT_TRUE(platform_->waitFor(testing_support::OnTopicWithBody(kStateTopic, kHello), 10s))
        << "no online state message from the adapter";
  }

  void publish(const std::string& topic, const std::string& body) { platform_->publish(topic, body); }

  // The bodies received on `topic` once there are `count` of them (fewer
  // after the time-out).
  std::vector<std::string> waitForBodies(const std::string& topic, size_t count,
                                         std::chrono::milliseconds timeout = 10s) {
    std::vector<std::string> bodies;
    for (const auto& message : platform_->waitForCount(testing_support::OnTopic(topic), count, timeout)) {
      bodies.push_back(message.body);
    }
    return bodies;
  }
  std::vector<std::string> bodies(const std::string& topic) { return waitForBodies(topic, 0, 0ms); }

  // A transfer message as the adapter must send it to `gateway`: the exact
  // body, signed with the key, a time stamp of now and the control topic.
  // "Now" is bracketed by the test's start and this check rather than a
  // tolerance, so a pause of the machine between the two cannot fail it.
  void expectSignedFrame(const Frame& frame, const std::string& gateway, int id, int resIndex, const std::string& msg) {
    const std::string topic = "/orvex/device/control/" + gateway + "/TTMsg";
    EXPECT_EQ(frame.body, TransferBody(frame.ts, Token(signKey_, frame.ts, topic), id, resIndex, msg));
    EXPECT_GE(frame.ts, testStartedAt_);
    EXPECT_LE(frame.ts, testing_support::WallClockSeconds());
  }

  static testing_support::Broker::Options OnAdapterPort() {
    testing_support::Broker::Options options;
    options.port = 8883;
    return options;
  }

  const int64_t testStartedAt_ = testing_support::WallClockSeconds();
  testing_support::Broker broker_{OnAdapterPort()};
  const std::string signKey_ = testing_support::Broker::RandomPassword(13);
  std::unique_ptr<testing_support::MqttPeer> platform_;
  AdapterProcess adapter_{broker_.password(), signKey_, broker_.directory() + "/adapter.log"};
};

}  // namespace e2e
